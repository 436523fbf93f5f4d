// MailSession: one connection of a LAN client to the SMTP, POP3 or IMAP server. It owns the accepted
// socket and two threads: the receive thread sends the greeting, reads the connection and cuts it into
// pieces (LineSplitter); the work thread hands each piece, in order, to the protocol and sends its
// replies, one flush per batch of commands.
//
// Between the two threads runs a bounded queue of pieces, so a client that sends its next command
// before the reply to the last one (or streams message data) loses nothing; when the queue is full the
// receive thread stops reading and TCP holds the client back.
//
// A session ends when the protocol asks for it (QUIT), when the client stays silent for the idle time
// after the last reply, when the client closes the connection (what it sent before is still handled),
// on a socket error, a failed send, or Stop. Stop wakes every wait at once (the socket is shut down),
// so a session never needs to be killed. The descriptor is closed by whichever thread ends last, never
// while the other may still use it.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mail/session/line_splitter.h"
#include "mail/session/reply_sink.h"
#include "mail/util/named_mutex.h"

namespace kx::mail {

class TraceLog;

// The protocol a session runs. Every call but ReceivedPiece runs on the work thread under the session
// lock.
class SessionProtocol {
public:
    virtual ~SessionProtocol() = default;
    virtual std::string Greeting() = 0;
    virtual void OnPiece(const LinePiece& piece, ReplySink& out) = 0;
    virtual bool EndRequested() const = 0;
    // The session is ending (any way but a completed QUIT included): give back what is held.
    virtual void ConnectionEnded() {}
    // Receive thread, for every piece as it arrives (before it is queued).
    virtual void ReceivedPiece(const LinePiece& piece) {}
    // "SMTP", "POP3", "IMAP": used in the traces.
    virtual const char* Name() const = 0;
};

// Idle times: 60 seconds after the last reply for SMTP and POP3, 30 minutes for IMAP.
inline constexpr uint32_t kMailIdleTimeoutMs = 60000;
inline constexpr uint32_t kImapIdleTimeoutMs = 1800000;

class MailSession {
public:
    // Takes the socket. The protocol is given the socket number as its session number by the caller.
    MailSession(int type, int sock, uint32_t peerAddress, uint16_t peerPort, TraceLog* trace,
                std::unique_ptr<SessionProtocol> protocol, uint32_t idleTimeoutMs);
    // Stops the session if it still runs and waits for both threads.
    ~MailSession();
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    // Starts the work thread, then the receive thread. False (and the session stopped) when either could
    // not be started.
    bool Start();
    // Ends the session: both threads leave at once, the connection is shut down. Always true.
    bool Stop();
    bool IsStopped() const { return stopped_.load(); }
    // Both threads have ended.
    bool IsFinished() const;

    int Type() const { return type_; }
    uint32_t SessionNo() const { return sessionNo_; }
    uint32_t PeerAddress() const { return peerAddress_; }

    // --- Locking (the work thread holds it around every handler).
    bool Lock(int32_t timeoutMs) { return sessionLock_.Lock(timeoutMs); }
    bool Unlock() { return sessionLock_.Unlock(); }

    // --- Connection helpers.
    // Buffered write: n when all was taken, a negative value on error (-1 when the socket is closed).
    int Send(const char* bytes, int n);
    // Sends what the buffer holds: 0 when it is empty afterwards, -1 on error.
    int Flush();
    // Flushes and shuts the connection down; the descriptor itself is closed once both threads ended.
    int SoClose();
    bool SetLinger(bool on, int seconds);
    bool SetBlocking();
    // Next piece of the connection into `piece`: 1, 0 when the peer closed, negative on a socket error.
    int ReadLine(LinePiece& piece);

private:
    class Sink;
    void RecvThread();
    void WorkThread();
    void ThreadEnded();
    bool WaitForPieces(std::deque<LinePiece>& batch);

    const int type_;
    const uint32_t sessionNo_;
    const uint32_t peerAddress_;
    const uint16_t peerPort_;
    TraceLog* trace_;
    std::unique_ptr<SessionProtocol> protocol_;
    const uint32_t idleTimeoutMs_;

    NamedMutex sessionLock_;
    // The socket: fd_ stays valid until both threads have ended; closed_ is set by SoClose.
    std::mutex fdMutex_;
    int fd_;
    bool closed_ = false;
    int blockingMode_ = -1;

    std::mutex sendMutex_;
    std::string sendBuffer_;
    static constexpr size_t kSendCapacity = 4096;

    char recvBuffer_[4096];
    LineSplitter splitter_;
    bool peerClosed_ = false;

    // The queue of received pieces.
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<LinePiece> queue_;
    bool inputEnded_ = false;  // the receive thread will queue nothing more
    static constexpr size_t kQueueCapacity = 256;

    std::atomic<bool> stopRecv_{false};
    std::atomic<bool> stopWork_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> endRequested_{false};
    std::atomic<int> runningThreads_{0};
    std::thread recvThread_;
    std::thread workThread_;
};

}  // namespace kx::mail
