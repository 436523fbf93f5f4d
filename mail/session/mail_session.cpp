#include "mail/session/mail_session.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "mail/session/mail_trace.h"

namespace kx::mail {

// The work thread's replies go through the session's send buffer; a failed send ends the session.
class MailSession::Sink final : public ReplySink {
public:
    explicit Sink(MailSession& s) : s_(s) {}
    bool Send(std::string_view bytes) override {
        if (bytes.empty()) return true;
        if (s_.endRequested_.load()) return false;
        int n = s_.Send(bytes.data(), static_cast<int>(bytes.size()));
        if (n != static_cast<int>(bytes.size())) {
            TraceLine(s_.trace_, "IP W%u: error in send", s_.sessionNo_);
            s_.endRequested_ = true;
            return false;
        }
        return true;
    }

private:
    MailSession& s_;
};

MailSession::MailSession(int type, int sock, uint32_t peerAddress, uint16_t peerPort, TraceLog* trace,
                         std::unique_ptr<SessionProtocol> protocol, uint32_t idleTimeoutMs)
    : type_(type),
      sessionNo_(static_cast<uint32_t>(sock)),
      peerAddress_(peerAddress),
      peerPort_(peerPort),
      trace_(trace),
      protocol_(std::move(protocol)),
      idleTimeoutMs_(idleTimeoutMs),
      fd_(sock) {
    sessionLock_.Create();
    SetLinger(true, 5);
    // A client that stops reading cannot hold a session forever: a send that makes no progress for the
    // idle time fails, and the session ends.
    timeval tv{};
    tv.tv_sec = idleTimeoutMs_ / 1000;
    tv.tv_usec = (idleTimeoutMs_ % 1000) * 1000;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Replies are gathered in the send buffer and leave once per command: holding back the last part
    // of a reply until the previous one is acknowledged (Nagle) would only add the peer's ACK delay.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

MailSession::~MailSession() {
    if (!stopped_.load()) {
        TraceLine(trace_, "IP %u: Error threads already running.", sessionNo_);
        Stop();
    }
    if (recvThread_.joinable()) {
        TraceLine(trace_, "IP %u: Waiting Recv stop.", sessionNo_);
        recvThread_.join();
    }
    if (workThread_.joinable()) {
        TraceLine(trace_, "IP %u: Waiting Work stop.", sessionNo_);
        workThread_.join();
    }
    Lock(kWaitForever);
    protocol_.reset();
    TraceLine(trace_, "IP %u: Session deleted.", sessionNo_);
    Unlock();
    std::lock_guard<std::mutex> g(fdMutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool MailSession::Start() {
    runningThreads_ = 2;
    try {
        workThread_ = std::thread([this] { WorkThread(); });
    } catch (const std::system_error&) {
        runningThreads_ = 0;
        TraceLine(trace_, "IP %u: Error starting %s thread.", sessionNo_, protocol_->Name());
        Stop();
        return false;
    }
    try {
        recvThread_ = std::thread([this] { RecvThread(); });
    } catch (const std::system_error&) {
        TraceLine(trace_, "IP %u: Error starting %s thread.", sessionNo_, protocol_->Name());
        // The work thread finds the input ended and leaves.
        ThreadEnded();
        Stop();
        return false;
    }
    return true;
}

bool MailSession::Stop() {
    if (stopped_.exchange(true)) return true;
    stopRecv_ = true;
    stopWork_ = true;
    SoClose();
    {
        std::lock_guard<std::mutex> g(queueMutex_);
        inputEnded_ = true;
    }
    queueChanged_.notify_all();
    return true;
}

bool MailSession::IsFinished() const { return runningThreads_.load() == 0; }

void MailSession::ThreadEnded() {
    // The last thread to end closes the descriptor: the other can no longer be inside a call on it.
    if (runningThreads_.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> g(fdMutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        closed_ = true;
    }
}

// --- Connection helpers ------------------------------------------------------------------------------

bool MailSession::SetLinger(bool on, int seconds) {
    std::lock_guard<std::mutex> g(fdMutex_);
    if (fd_ < 0) return false;
    linger l{};
    l.l_onoff = on ? 1 : 0;
    l.l_linger = static_cast<uint16_t>(seconds);
    return ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
}

bool MailSession::SetBlocking() {
    std::lock_guard<std::mutex> g(fdMutex_);
    if (fd_ < 0 || closed_) return false;
    if (blockingMode_ == 0) return true;
    int zero = 0;
    if (::ioctl(fd_, FIONBIO, &zero) != 0) return false;
    blockingMode_ = 0;
    return true;
}

int MailSession::Send(const char* bytes, int n) {
    if (n <= 0) return 0;
    std::lock_guard<std::mutex> g(sendMutex_);
    int fd;
    {
        std::lock_guard<std::mutex> f(fdMutex_);
        if (closed_ || fd_ < 0) return -1;
        fd = fd_;
    }
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
        size_t room = kSendCapacity - sendBuffer_.size();
        size_t take = left < room ? left : room;
        sendBuffer_.append(bytes, take);
        bytes += take;
        left -= take;
        if (sendBuffer_.size() < kSendCapacity) break;
        size_t sent = 0;
        while (sent < sendBuffer_.size()) {
            ssize_t r = ::send(fd, sendBuffer_.data() + sent, sendBuffer_.size() - sent, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                sendBuffer_.clear();
                return -1;
            }
            sent += static_cast<size_t>(r);
        }
        sendBuffer_.clear();
    }
    return n;
}

int MailSession::Flush() {
    std::lock_guard<std::mutex> g(sendMutex_);
    int fd;
    {
        std::lock_guard<std::mutex> f(fdMutex_);
        if (closed_ || fd_ < 0) {
            sendBuffer_.clear();
            return -1;
        }
        fd = fd_;
    }
    size_t sent = 0;
    int result = 0;
    while (sent < sendBuffer_.size()) {
        ssize_t r = ::send(fd, sendBuffer_.data() + sent, sendBuffer_.size() - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            result = -1;
            break;
        }
        sent += static_cast<size_t>(r);
    }
    sendBuffer_.clear();
    return result;
}

int MailSession::SoClose() {
    TraceLine(trace_, "IP %u: CMD SoClose.", sessionNo_);
    {
        std::lock_guard<std::mutex> g(fdMutex_);
        if (closed_ || fd_ < 0) return -1;
    }
    // What is still buffered (a QUIT reply) goes out if the kernel takes it now. When the work thread is
    // inside a send, or the peer does not read, nothing waits here: the shutdown below ends that send.
    if (sendMutex_.try_lock()) {
        std::lock_guard<std::mutex> g(fdMutex_);
        size_t sent = 0;
        while (fd_ >= 0 && sent < sendBuffer_.size()) {
            ssize_t r = ::send(fd_, sendBuffer_.data() + sent, sendBuffer_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            sent += static_cast<size_t>(r);
        }
        sendBuffer_.clear();
        sendMutex_.unlock();
    }
    std::lock_guard<std::mutex> g(fdMutex_);
    int rc = fd_ >= 0 ? ::shutdown(fd_, SHUT_RDWR) : -1;
    closed_ = true;
    TraceLine(trace_, "IP %u: SoClose Rc %d.", sessionNo_, rc);
    return rc;
}

int MailSession::ReadLine(LinePiece& piece) {
    for (;;) {
        if (splitter_.Next(piece)) return 1;
        if (peerClosed_) return 0;
        int fd;
        {
            std::lock_guard<std::mutex> g(fdMutex_);
            if (closed_ || fd_ < 0) return 0;
            fd = fd_;
        }
        ssize_t r = ::recv(fd, recvBuffer_, sizeof recvBuffer_, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -errno;
        if (r == 0) {
            peerClosed_ = true;
            // What the peer sent before it closed is still its input (a last line without line end).
            if (splitter_.TakeRest(piece)) return 1;
            return 0;
        }
        splitter_.Feed(std::string_view(recvBuffer_, static_cast<size_t>(r)));
    }
}

// --- Threads -------------------------------------------------------------------------------------------

void MailSession::RecvThread() {
    TraceLine(trace_, "IP R%u: Running.", sessionNo_);
    Lock(kWaitForever);
    SetBlocking();
    std::string greeting = protocol_->Greeting();
    TraceLine(trace_, "IP R%u: <<%s>>", sessionNo_, greeting.c_str());
    Send(greeting.data(), static_cast<int>(greeting.size()));
    Flush();
    Unlock();

    bool broken = false;
    while (!stopRecv_.load()) {
        LinePiece piece;
        int r = ReadLine(piece);
        if (stopRecv_.load()) break;
        if (r == 0) {
            TraceLine(trace_, "IP R%u: Receive channel resetted.", sessionNo_);
            break;
        }
        if (r < 0) {
            TraceLine(trace_, "IP R%u: Error %d running function recv.", sessionNo_, -r);
            broken = true;
            break;
        }
        TraceLine(trace_, "IP R%u: Received <%s>.", sessionNo_, piece.text.c_str());
        protocol_->ReceivedPiece(piece);
        std::unique_lock<std::mutex> q(queueMutex_);
        if (queue_.size() >= kQueueCapacity) {
            bool room = queueChanged_.wait_for(q, std::chrono::milliseconds(idleTimeoutMs_), [this] {
                return queue_.size() < kQueueCapacity || stopRecv_.load();
            });
            if (!room) {
                TraceLine(trace_, "IP R%u: Error waiting WorkRdyEvt.", sessionNo_);
                broken = true;
                break;
            }
            if (stopRecv_.load()) break;
        }
        queue_.push_back(std::move(piece));
        q.unlock();
        queueChanged_.notify_all();
    }
    TraceLine(trace_, "IP R%u: Closing session.", sessionNo_);
    {
        std::lock_guard<std::mutex> q(queueMutex_);
        inputEnded_ = true;
    }
    queueChanged_.notify_all();
    // A broken connection ends the session at once; a peer that closed still gets what it asked for
    // handled (and its replies sent if it still reads).
    if (broken) Stop();
    TraceLine(trace_, "IP R%u: Session closed.", sessionNo_);
    ThreadEnded();
}

bool MailSession::WaitForPieces(std::deque<LinePiece>& batch) {
    std::unique_lock<std::mutex> q(queueMutex_);
    bool ready = queueChanged_.wait_for(q, std::chrono::milliseconds(idleTimeoutMs_), [this] {
        return !queue_.empty() || inputEnded_ || stopWork_.load();
    });
    if (!ready || stopWork_.load() || queue_.empty()) return false;  // idle time-out, stop, or input over
    batch.swap(queue_);
    q.unlock();
    queueChanged_.notify_all();  // room for the receive thread
    return true;
}

void MailSession::WorkThread() {
    TraceLine(trace_, "IP W%u: Running.", sessionNo_);
    Sink sink(*this);
    std::deque<LinePiece> batch;
    while (!endRequested_.load()) {
        if (Flush() < 0) break;
        if (stopWork_.load()) break;
        batch.clear();
        if (!WaitForPieces(batch)) break;
        for (auto& piece : batch) {
            if (endRequested_.load() || stopWork_.load()) break;
            Lock(kWaitForever);
            protocol_->OnPiece(piece, sink);
            if (protocol_->EndRequested()) endRequested_ = true;
            Unlock();
        }
    }
    TraceLine(trace_, "IP W%u: Closing session.", sessionNo_);
    Lock(kWaitForever);
    protocol_->ConnectionEnded();
    Stop();  // flushes the last reply (QUIT's) and shuts the connection down
    TraceLine(trace_, "IP W%u: Session closed.", sessionNo_);
    Unlock();
    ThreadEnded();
}

}  // namespace kx::mail
