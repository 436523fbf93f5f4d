// The framework socket the relay, listener and mail sockets derive from: a descriptor whose network
// events are delivered as virtual calls on the loop of the thread that created or attached it.
//
// Notification rules:
// - FD_READ when data is there, again only after a Receive/ReceiveFrom (a handler that does not receive
//   gets no further FD_READ).
// - FD_WRITE once after a connect or an Attach (and AsyncSelect on a connected socket), then only after a
//   Send that would have blocked (10035), from whatever thread it was made, once space is back.
// - FD_ACCEPT while a connection waits, again after Accept (or AsyncSelect).
// - FD_CONNECT once with its error after a non-blocking Connect.
// - FD_CLOSE once, when the peer has closed and no data is left to read; with an error on a reset.
// - AsyncSelect(events) re-checks readiness; AsyncSelect(0) may be called from any thread and stops every
//   notification not yet under way.
// Failures leave a WinSock code in the thread's last error (GetLastError/WSAGetLastError).
#pragma once
#include "platform/base/errors.h"
#include "platform/msg/msg_queue.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kx {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;  // accepted in masks; never delivered
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;
inline constexpr long FD_ALL_EVENTS = 0x3F;

inline int WSAGetLastError() { return GetLastError(); }
inline void WSASetLastError(int err) { SetLastError(err); }

// The address every socket created on a given port (listeners, service sockets) binds to when the caller
// names none: the program's --bind. Empty means any address. False for text that is not a dotted address.
bool SetDefaultBindAddress(const std::string& dotted);
std::string GetDefaultBindAddress();

// First IPv4 address of a host name or dotted text; false with WSAHOST_NOT_FOUND (11001) when unknown.
bool LookupHostIPv4(const std::string& host, in_addr& out);

class SocketCore;

class AsyncSocket {
public:
    AsyncSocket();
    // Closes the descriptor. Destroy on the owning thread.
    virtual ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    SOCKET Handle() const;

    // A new IPv4 socket owned by the calling thread's loop. With a port or an address it is bound at once
    // (to the default bind address when none is given); a stream socket on port 0 is bound by Listen (to
    // the default bind address) or by Connect (by the system); a datagram socket on port 0 binds any.
    // Stream sockets get SO_REUSEADDR, so a restarted listener binds while old connections linger.
    bool Create(unsigned port = 0, int type = SOCK_STREAM, long events = FD_ALL_EVENTS,
                const char* address = nullptr);
    bool Bind(unsigned port, const char* address = nullptr);
    bool Listen(int backlog = 5);
    // Takes a waiting connection into `connected`, owned by the calling thread, with this listener's
    // current event mask and blocking mode (the usual pattern: AsyncSelect(0) and blocking here, Detach,
    // and Attach on the thread that will serve it). Re-enables FD_ACCEPT.
    bool Accept(AsyncSocket& connected, std::string* peerAddress = nullptr, unsigned* peerPort = nullptr);
    // Adopts a descriptor on the calling thread's loop with the given events (FD_WRITE follows at once on
    // a connected socket).
    bool Attach(SOCKET s, long events = FD_ALL_EVENTS);
    // Gives the descriptor up (no more notifications); the caller owns it.
    SOCKET Detach();

    // Non-blocking connect: true when connected at once, else false with 10035 while under way and
    // FD_CONNECT(error) later; any other failure is final. A socket in blocking mode blocks here.
    bool Connect(const std::string& host, unsigned port);
    // Blocking connect bounded by timeoutMs (-1: the system's own limit); 10060 on time-out. Success arms
    // FD_WRITE; no FD_CONNECT follows (the caller handles the result itself).
    bool ConnectBlocking(const std::string& host, unsigned port, int timeoutMs = -1);

    // Bytes sent or received, or SOCKET_ERROR with the last error set (10035: would block). Receive
    // returns 0 once the peer closed. Safe from another thread than the owner.
    int Send(const void* buf, int len, int flags = 0);
    int Receive(void* buf, int len, int flags = 0);
    int SendTo(const void* buf, int len, unsigned port, const std::string& host, int flags = 0);
    int ReceiveFrom(void* buf, int len, std::string& address, unsigned& port, int flags = 0);
    // Sends everything, waiting for room as long as needed (bounded by timeoutMs, then 10060). Consumes no
    // FD_WRITE and arms none.
    bool SendAll(const void* buf, int len, int timeoutMs = -1);

    // Dotted address text and port.
    bool GetSockName(std::string& address, unsigned& port) const;
    bool GetPeerName(std::string& address, unsigned& port) const;
    // FIONREAD (bytes waiting) and FIONBIO (non-zero: non-blocking).
    bool IOCtl(unsigned long command, uint32_t* argument);
    bool SetSockOpt(int optionName, const void* value, int length, int level = SOL_SOCKET);
    bool GetSockOpt(int optionName, void* value, int* length, int level = SOL_SOCKET) const;
    bool SetLinger(bool on, int seconds);
    bool ShutDown(int how = SHUT_WR);
    void Close();

    // Selects the events to deliver (non-zero also makes the socket non-blocking) and re-checks what is
    // ready. 0 stops notifications; callable from any thread.
    bool AsyncSelect(long events = FD_ALL_EVENTS);

    // Notifications, on the owning thread's loop.
    virtual void OnReceive(int nErrorCode) {}
    virtual void OnSend(int nErrorCode) {}
    virtual void OnOutOfBandData(int nErrorCode) {}
    virtual void OnAccept(int nErrorCode) {}
    virtual void OnConnect(int nErrorCode) {}
    virtual void OnClose(int nErrorCode) {}

private:
    std::shared_ptr<SocketCore> core_;
};

}  // namespace kx
