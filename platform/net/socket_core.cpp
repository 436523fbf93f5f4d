/*
 * Tracks, for each socket, which notifications may fire next, and turns epoll readiness into
 * one-shot FD_* calls on the owning AsyncSocket. Socket operations (ReadDone, AcceptDone,
 * WouldBlockOnSend, Select, and so on) set an armed flag, and RearmLocked recomputes the epoll
 * interest handed to the owner's queue. OnFdReady clears the flag of each event it reports, so
 * that interest stays off until the next call arms it again. All state sits under mu_ because
 * sends and AsyncSelect(0) may come from other threads; handlers are called with the lock
 * released.
 */
#include "platform/net/socket_core.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace kx {

namespace {

// Reads the socket's pending error through SO_ERROR, which also clears it. If getsockopt itself
// fails, its errno is returned instead.
int PendingSocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

}  // namespace

// Registers with the calling thread's queue before taking the lock; the queue gets only a weak
// reference. Every flag is then reset for the new descriptor. selected_ starts at 0, so nothing is
// delivered until Select.
void SocketCore::Adopt(int fd, int type, bool listening, bool connected) {
    auto queue = MsgQueue::Current();
    uint64_t token = queue->AddWatch(fd, weak_from_this());
    std::lock_guard<std::mutex> g(mu_);
    fd_ = fd;
    type_ = type;
    queue_ = std::move(queue);
    token_ = token;
    selected_ = 0;
    listening_ = listening;
    connected_ = connected;
    connectPending_ = false;
    closeDelivered_ = false;
    readArmed_ = true;
    writeArmed_ = false;
    acceptArmed_ = true;
    parked_ = false;
}

// Removes the watch and forgets the descriptor without closing it; the returned fd belongs to the
// caller. The arm flags are left as they are, and the next Adopt resets them.
int SocketCore::Release() {
    std::lock_guard<std::mutex> g(mu_);
    int fd = fd_;
    if (queue_ && token_) queue_->RemoveWatch(token_);
    queue_.reset();
    token_ = 0;
    fd_ = -1;
    selected_ = 0;
    listening_ = connected_ = connectPending_ = false;
    return fd;
}

// With owner_ cleared, OnFdReady and Fire return without calling into the AsyncSocket being
// destroyed.
void SocketCore::Orphan() {
    std::lock_guard<std::mutex> g(mu_);
    owner_ = nullptr;
}

int SocketCore::Fd() const {
    std::lock_guard<std::mutex> g(mu_);
    return fd_;
}

int SocketCore::Type() const {
    std::lock_guard<std::mutex> g(mu_);
    return type_;
}

long SocketCore::Selected() const {
    std::lock_guard<std::mutex> g(mu_);
    return selected_;
}

// The mask keeps only the six known bits. A non-zero mask arms read and accept again, and arms
// write only on a datagram socket or on a connected stream whose close was not yet delivered. Zero
// leaves the flags alone, so RearmLocked computes an empty interest.
void SocketCore::Select(long events) {
    std::lock_guard<std::mutex> g(mu_);
    selected_ = events & FD_ALL_EVENTS;
    if (selected_) {
        // Level re-check: whatever is ready now is reported again.
        readArmed_ = true;
        acceptArmed_ = true;
        if (connected_ && !closeDelivered_) writeArmed_ = true;
        if (type_ == SOCK_DGRAM) writeArmed_ = true;
        parked_ = false;
    }
    RearmLocked();
}

void SocketCore::SetListening() {
    std::lock_guard<std::mutex> g(mu_);
    listening_ = true;
    acceptArmed_ = true;
    RearmLocked();
}

// While a connect is pending, RearmLocked asks only for EPOLLOUT, whatever is selected, so the
// completion is noticed even when FD_CONNECT is not selected.
void SocketCore::ConnectStarted() {
    std::lock_guard<std::mutex> g(mu_);
    connectPending_ = true;
    parked_ = false;
    RearmLocked();
}

void SocketCore::ConnectedNow() {
    std::lock_guard<std::mutex> g(mu_);
    connected_ = true;
    connectPending_ = false;
    writeArmed_ = true;
    readArmed_ = true;
    parked_ = false;
    RearmLocked();
}

void SocketCore::ReadDone() {
    std::lock_guard<std::mutex> g(mu_);
    readArmed_ = true;
    parked_ = false;
    RearmLocked();
}

void SocketCore::AcceptDone() {
    std::lock_guard<std::mutex> g(mu_);
    acceptArmed_ = true;
    parked_ = false;
    RearmLocked();
}

void SocketCore::WouldBlockOnSend() {
    std::lock_guard<std::mutex> g(mu_);
    writeArmed_ = true;
    parked_ = false;
    RearmLocked();  // epoll_ctl is thread-safe: the owner's loop sees the interest at once
}

// The caller holds mu_. The interest is chosen in this order: listening, pending connect,
// datagram, connected stream; an unconnected, non-listening stream gets 0. Example: a connected
// stream with FD_ALL_EVENTS, readArmed_ true and writeArmed_ false asks for EPOLLIN|EPOLLRDHUP
// only.
void SocketCore::RearmLocked() {
    if (!queue_ || !token_) return;
    uint32_t ev = 0;
    if (fd_ >= 0 && !parked_) {
        if (listening_) {
            if (acceptArmed_ && (selected_ & FD_ACCEPT)) ev |= EPOLLIN;
        } else if (connectPending_) {
            ev |= EPOLLOUT;
        } else if (type_ == SOCK_DGRAM) {
            if (readArmed_ && (selected_ & FD_READ)) ev |= EPOLLIN;
            if (writeArmed_ && (selected_ & FD_WRITE)) ev |= EPOLLOUT;
        } else if (connected_) {
            // EPOLLRDHUP wakes the socket on a peer's close even when no data came. After
            // FD_CLOSE, reading is no longer watched.
            if (readArmed_ && !closeDelivered_ && (selected_ & (FD_READ | FD_CLOSE))) ev |= EPOLLIN | EPOLLRDHUP;
            if (writeArmed_ && (selected_ & FD_WRITE)) ev |= EPOLLOUT;
        }
    }
    queue_->ArmWatch(token_, ev);
}

void SocketCore::OnFdReady(uint32_t ev) {
    // The strong reference keeps the core alive while handlers run, even if one of them closes or
    // destroys the socket.
    auto keep = shared_from_this();
    std::vector<std::pair<long, int>> fire;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (fd_ < 0 || !owner_) return;
        const bool failure = ev & (EPOLLERR | EPOLLHUP);
        if (listening_) {
            if ((ev & EPOLLIN) && acceptArmed_ && (selected_ & FD_ACCEPT)) {
                acceptArmed_ = false;
                fire.emplace_back(FD_ACCEPT, 0);
            }
        } else if (connectPending_) {
            if (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
                // EPOLLOUT alone does not tell whether the non-blocking connect succeeded;
                // SO_ERROR does.
                int err = PendingSocketError(fd_);
                connectPending_ = false;
                if (err == 0) {
                    connected_ = true;
                    writeArmed_ = true;  // FD_WRITE follows FD_CONNECT
                    readArmed_ = true;
                } else {
                    closeDelivered_ = true;  // a failed connect reports only FD_CONNECT
                }
                // The tests expect a refused connect to arrive here as WSAECONNREFUSED.
                if (selected_ & FD_CONNECT) fire.emplace_back(FD_CONNECT, WsaErrorFromErrno(err));
            }
        } else if (type_ == SOCK_DGRAM) {
            // On a datagram socket an error is reported as FD_READ when reading is armed.
            // readArmed_ is cleared even when FD_READ is not selected.
            if ((ev & (EPOLLIN | EPOLLERR)) && readArmed_) {
                readArmed_ = false;
                if (selected_ & FD_READ) fire.emplace_back(FD_READ, 0);
            } else if (ev & EPOLLERR) {
                PendingSocketError(fd_);  // an ICMP report nobody reads: clear it
            }
            if ((ev & EPOLLOUT) && writeArmed_ && (selected_ & FD_WRITE)) {
                writeArmed_ = false;
                fire.emplace_back(FD_WRITE, 0);
            }
        } else if (connected_) {
            // Writability that comes together with EPOLLERR does not produce FD_WRITE.
            if ((ev & EPOLLOUT) && !(ev & EPOLLERR) && writeArmed_ && (selected_ & FD_WRITE)) {
                writeArmed_ = false;
                fire.emplace_back(FD_WRITE, 0);
            }
            if (readArmed_ && !closeDelivered_ && (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
                char b;
                // Peeking one byte, without consuming it, separates waiting data (n > 0) from an
                // orderly close (n == 0) and a reset (a real errno). EAGAIN and EINTR leave
                // nothing to report. Example: "last words" followed by a FIN gives FD_READ until
                // the data is drained; then the peek returns 0 and FD_CLOSE(0) follows.
                ssize_t n = recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n > 0) {
                    readArmed_ = false;  // data first; the close waits until it was read
                    if (selected_ & FD_READ) fire.emplace_back(FD_READ, 0);
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    int err = n == 0 ? 0 : errno;
                    closeDelivered_ = true;
                    // An orderly close seen together with EPOLLERR or EPOLLHUP reports the pending
                    // socket error instead of 0.
                    if (err == 0 && failure) err = PendingSocketError(fd_);
                    if (selected_ & FD_CLOSE) fire.emplace_back(FD_CLOSE, WsaErrorFromErrno(err));
                }
            }
        }
        if (fire.empty() && failure) parked_ = true;  // nothing to say about the error until a call re-arms
    }
    // Handlers run unlocked, so they can call Receive, Send, Close or AsyncSelect, which take mu_
    // themselves. The final RearmLocked then applies whatever they changed.
    for (auto& [event, err] : fire) Fire(event, err);
    std::lock_guard<std::mutex> g(mu_);
    RearmLocked();
}

// Owner, descriptor and selection are checked again because an earlier handler in the same batch
// may have closed or deselected the socket. FD_OOB has no case, so it is never delivered.
void SocketCore::Fire(long event, int err) {
    AsyncSocket* owner;
    {
        std::lock_guard<std::mutex> g(mu_);
        owner = owner_;
        if (!owner || fd_ < 0 || !(selected_ & event)) return;  // stopped meanwhile (AsyncSelect(0), Close)
    }
    switch (event) {
        case FD_READ: owner->OnReceive(err); break;
        case FD_WRITE: owner->OnSend(err); break;
        case FD_ACCEPT: owner->OnAccept(err); break;
        case FD_CONNECT: owner->OnConnect(err); break;
        case FD_CLOSE: owner->OnClose(err); break;
        default: break;
    }
}

}  // namespace kx
