/*
 * Gives a POSIX IPv4 socket an interface shaped like Winsock: calls answer false or SOCKET_ERROR,
 * and the WSA error code is left in SetLastError. Every call takes its descriptor from a
 * SocketCore shared by pointer, and it tells the core after each step that matters: adopting a
 * descriptor, listening, connecting, accepting, reading, and a send that would block. The core
 * also keeps the set of selected events. AsyncSelect with any event puts the descriptor into
 * non-blocking mode, which in turn changes how Connect, Accept and the send calls behave.
 * ConnectBlocking and SendAll bound their waits with poll.
 */
#include "platform/net/async_socket.h"

#include "platform/net/socket_core.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kx {

namespace {

// Answers false so callers can `return Fail(...)`; int-returning callers pair it with SOCKET_ERROR
// through the comma operator.
bool Fail(int err) {
    SetLastError(err);
    return false;
}

bool FailErrno() { return Fail(WsaErrorFromErrno(errno)); }

bool SetNonBlocking(int fd, bool on) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return false;
    int want = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    // No F_SETFL call when the flag already has the wanted state: asking for non-blocking on a
    // non-blocking descriptor just answers true.
    return want == fl || fcntl(fd, F_SETFL, want) == 0;
}

bool IsNonBlocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & O_NONBLOCK);
}

bool MakeAddress(const std::string& host, unsigned port, sockaddr_in& sa) {
    sa = sockaddr_in{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return LookupHostIPv4(host, sa.sin_addr);
}

bool FormatAddress(const sockaddr_in& sa, std::string& address, unsigned& port) {
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) return FailErrno();
    address = text;
    port = ntohs(sa.sin_port);
    return true;
}

// Milliseconds left before a deadline, for poll; -1 without one.
int LeftMs(std::chrono::steady_clock::time_point until, bool bounded) {
    if (!bounded) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // A passed deadline gives 0, so poll only checks and does not wait; e.g. 3 ms overdue gives 0,
    // not -3.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

AsyncSocket::AsyncSocket() : core_(std::make_shared<SocketCore>(this)) {}

AsyncSocket::~AsyncSocket() {
    // The core is shared and can outlive this object, so it is orphaned before the descriptor is
    // released and closed.
    core_->Orphan();
    Close();
}

SOCKET AsyncSocket::Handle() const { return core_->Fd(); }

bool AsyncSocket::Create(unsigned port, int type, long events, const char* address) {
    if (core_->Fd() >= 0) return Fail(WSAEINVAL);
    if (type != SOCK_STREAM && type != SOCK_DGRAM) return Fail(WSAESOCKTNOSUPPORT);
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return FailErrno();
    if (type == SOCK_STREAM) {
        int one = 1;
        // Only stream sockets get SO_REUSEADDR, and a failure here is ignored.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    core_->Adopt(fd, type, false, false);
    bool ok = true;
    // A stream socket with no port and no address stays unbound here; Listen binds it later if
    // needed. A datagram socket is always bound.
    if (port != 0 || (address && *address) || type == SOCK_DGRAM) ok = Bind(port, address);
    if (ok && !AsyncSelect(events)) ok = false;
    if (!ok) {
        // Close could overwrite the error, so the first one is saved and restored.
        int err = GetLastError();
        Close();
        SetLastError(err);
    }
    return ok;
}

bool AsyncSocket::Bind(unsigned port, const char* address) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    std::string host = address && *address ? std::string(address) : GetDefaultBindAddress();
    // A datagram socket on no particular port is a client socket: any address.
    if (!(address && *address) && port == 0 && core_->Type() == SOCK_DGRAM) host.clear();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    // Only a numeric dotted address is accepted here, with no name lookup; an empty host keeps
    // INADDR_ANY.
    if (!host.empty() && inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return Fail(WSAEADDRNOTAVAIL);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return FailErrno();
    return true;
}

bool AsyncSocket::Listen(int backlog) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // A socket whose local port is still 0 is bound to port 0 on the default address before
    // listening. If getsockname fails, this step is skipped.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_port == 0 && !Bind(0)) return false;
    if (::listen(fd, backlog) != 0) return FailErrno();
    core_->SetListening();
    return true;
}

bool AsyncSocket::Accept(AsyncSocket& connected, std::string* peerAddress, unsigned* peerPort) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (connected.Handle() >= 0) return Fail(WSAEINVAL);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // The accepted socket takes the listener's blocking mode.
    int flags = SOCK_CLOEXEC | (IsNonBlocking(fd) ? SOCK_NONBLOCK : 0);
    int s;
    do {
        s = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, flags);
    } while (s < 0 && errno == EINTR);
    // errno is saved first because AcceptDone runs before the result is checked.
    int err = errno;
    core_->AcceptDone();  // re-enabled even by a failed accept
    if (s < 0) return Fail(WsaErrorFromErrno(err));
    connected.core_->Adopt(s, SOCK_STREAM, false, true);
    // The new socket starts with the same selected events as the listener.
    connected.core_->Select(core_->Selected());
    std::string address;
    unsigned port = 0;
    // A failure here is ignored, and the caller then gets an empty address and port 0.
    FormatAddress(sa, address, port);
    if (peerAddress) *peerAddress = address;
    if (peerPort) *peerPort = port;
    return true;
}

bool AsyncSocket::Attach(SOCKET s, long events) {
    if (s < 0) return Fail(WSAENOTSOCK);
    if (core_->Fd() >= 0) return Fail(WSAEINVAL);
    int type = 0, acceptConn = 0;
    socklen_t len = sizeof type;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return FailErrno();
    len = sizeof acceptConn;
    // If this query fails, acceptConn stays 0 and the socket is taken as not listening.
    getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &acceptConn, &len);
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    // Only a stream socket with a peer counts as connected.
    bool connected = type == SOCK_STREAM && getpeername(s, reinterpret_cast<sockaddr*>(&peer), &plen) == 0;
    fcntl(s, F_SETFD, FD_CLOEXEC);
    core_->Adopt(s, type, acceptConn != 0, connected);
    return AsyncSelect(events);
}

SOCKET AsyncSocket::Detach() { return core_->Release(); }

bool AsyncSocket::Connect(const std::string& host, unsigned port) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    sockaddr_in sa;
    if (!MakeAddress(host, port, sa)) return false;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (rc < 0 && errno == EINTR && !IsNonBlocking(fd));
    if (rc == 0) {
        if (IsNonBlocking(fd)) core_->ConnectStarted();  // FD_CONNECT(0) then FD_WRITE, as for any connect
        else core_->ConnectedNow();
        return true;
    }
    int err = errno;
    if (err == EINPROGRESS || err == EINTR) {
        core_->ConnectStarted();
        // WSAEWOULDBLOCK tells the caller the connect is still going on, as Winsock does.
        return Fail(WSAEWOULDBLOCK);
    }
    return Fail(WsaErrorFromErrno(err));
}

bool AsyncSocket::ConnectBlocking(const std::string& host, unsigned port, int timeoutMs) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    sockaddr_in sa;
    if (!MakeAddress(host, port, sa)) return false;
    bool wasNonBlocking = IsNonBlocking(fd);
    // Non-blocking only for the connect, so poll can bound it; the old mode is restored on every
    // path at the end.
    SetNonBlocking(fd, true);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && (err == EINPROGRESS || err == EINTR)) {
        // With a negative timeout LeftMs answers -1 and poll waits without limit; `until` then
        // goes unused.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            int n = ::poll(&p, 1, LeftMs(until, timeoutMs >= 0));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0) {
                err = ETIMEDOUT;
                break;
            }
            socklen_t len = sizeof err;
            // SO_ERROR holds the connect's outcome, 0 on success; a failed query stores its own
            // errno instead.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            break;
        }
    }
    SetNonBlocking(fd, wasNonBlocking);
    if (err != 0) return Fail(WsaErrorFromErrno(err));
    core_->ConnectedNow();
    return true;
}

int AsyncSocket::Send(const void* buf, int len, int flags) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK), SOCKET_ERROR;
    if (len < 0) return Fail(WSAEINVAL), SOCKET_ERROR;
    ssize_t n;
    do {
        // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising
        // SIGPIPE.
        n = ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int>(n);
    int err = errno;
    // Only a send that would block is reported to the core; other errors just set the code.
    if (err == EAGAIN || err == EWOULDBLOCK) core_->WouldBlockOnSend();
    SetLastError(WsaErrorFromErrno(err));
    return SOCKET_ERROR;
}

int AsyncSocket::Receive(void* buf, int len, int flags) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK), SOCKET_ERROR;
    if (len < 0) return Fail(WSAEINVAL), SOCKET_ERROR;
    ssize_t n;
    do {
        n = ::recv(fd, buf, static_cast<size_t>(len), flags);
    } while (n < 0 && errno == EINTR);
    // errno is saved before ReadDone, which runs on success and on failure alike.
    int err = errno;
    core_->ReadDone();
    if (n >= 0) return static_cast<int>(n);
    SetLastError(WsaErrorFromErrno(err));
    return SOCKET_ERROR;
}

int AsyncSocket::SendTo(const void* buf, int len, unsigned port, const std::string& host, int flags) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK), SOCKET_ERROR;
    if (len < 0) return Fail(WSAEINVAL), SOCKET_ERROR;
    sockaddr_in sa;
    if (!MakeAddress(host, port, sa)) return SOCKET_ERROR;
    ssize_t n;
    do {
        n = ::sendto(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                     sizeof sa);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int>(n);
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) core_->WouldBlockOnSend();
    SetLastError(WsaErrorFromErrno(err));
    return SOCKET_ERROR;
}

int AsyncSocket::ReceiveFrom(void* buf, int len, std::string& address, unsigned& port, int flags) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK), SOCKET_ERROR;
    if (len < 0) return Fail(WSAEINVAL), SOCKET_ERROR;
    sockaddr_in sa{};
    socklen_t salen = sizeof sa;
    ssize_t n;
    do {
        n = ::recvfrom(fd, buf, static_cast<size_t>(len), flags, reinterpret_cast<sockaddr*>(&sa), &salen);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    core_->ReadDone();
    if (n < 0) {
        SetLastError(WsaErrorFromErrno(err));
        return SOCKET_ERROR;
    }
    // The sender's address is written only for an IPv4 source; otherwise `address` and `port` keep
    // what the caller had.
    if (salen >= sizeof(sockaddr_in) && sa.sin_family == AF_INET) FormatAddress(sa, address, port);
    return static_cast<int>(n);
}

bool AsyncSocket::SendAll(const void* buf, int len, int timeoutMs) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (len < 0) return Fail(WSAEINVAL);
    // A negative timeout means no limit (LeftMs answers -1).
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const char* p = static_cast<const char*>(buf);
    size_t left = static_cast<size_t>(len);
    while (left > 0) {
        // MSG_DONTWAIT keeps even a blocking socket from stalling inside send past the deadline;
        // the waiting is done in poll.
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Reaching poll means the buffer is full (EAGAIN), or send returned 0 with bytes still
        // left.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FailErrno();
        pollfd pf{fd, POLLOUT, 0};
        int r = ::poll(&pf, 1, LeftMs(until, timeoutMs >= 0));
        if (r < 0 && errno != EINTR) return FailErrno();
        // On timeout the bytes already sent stay sent; the caller cannot tell how many.
        if (r == 0) return Fail(WSAETIMEDOUT);
    }
    return true;
}

bool AsyncSocket::GetSockName(std::string& address, unsigned& port) const {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return FailErrno();
    return FormatAddress(sa, address, port);
}

bool AsyncSocket::GetPeerName(std::string& address, unsigned& port) const {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return FailErrno();
    return FormatAddress(sa, address, port);
}

bool AsyncSocket::IOCtl(unsigned long command, uint32_t* argument) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (!argument) return Fail(WSAEFAULT);
    if (command == FIONREAD) {
        int n = 0;
        if (::ioctl(fd, FIONREAD, &n) != 0) return FailErrno();
        *argument = static_cast<uint32_t>(n < 0 ? 0 : n);
        return true;
    }
    // FIONBIO turns non-blocking on for a non-zero argument and off for zero; any other command is
    // refused with WSAEINVAL.
    if (command == FIONBIO) return SetNonBlocking(fd, *argument != 0) ? true : FailErrno();
    return Fail(WSAEINVAL);
}

bool AsyncSocket::SetSockOpt(int optionName, const void* value, int length, int level) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (length < 0) return Fail(WSAEFAULT);
    if (setsockopt(fd, level, optionName, value, static_cast<socklen_t>(length)) != 0) return FailErrno();
    return true;
}

bool AsyncSocket::GetSockOpt(int optionName, void* value, int* length, int level) const {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (!length || *length < 0) return Fail(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*length);
    if (getsockopt(fd, level, optionName, value, &len) != 0) return FailErrno();
    *length = static_cast<int>(len);
    return true;
}

bool AsyncSocket::SetLinger(bool on, int seconds) {
    linger l{on ? 1 : 0, seconds};
    return SetSockOpt(SO_LINGER, &l, sizeof l);
}

bool AsyncSocket::ShutDown(int how) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    if (::shutdown(fd, how) != 0) return FailErrno();
    return true;
}

void AsyncSocket::Close() {
    // Release takes the descriptor from the core, and only a valid one is closed.
    int fd = core_->Release();
    if (fd >= 0) ::close(fd);
}

bool AsyncSocket::AsyncSelect(long events) {
    int fd = core_->Fd();
    if (fd < 0) return Fail(WSAENOTSOCK);
    // Events of 0 leave the blocking mode as it is, so a socket that was made non-blocking stays
    // non-blocking.
    if (events != 0 && !SetNonBlocking(fd, true)) return FailErrno();
    core_->Select(events);
    return true;
}

}  // namespace kx
