/*
 * Turns SIGTERM and SIGINT into a WM_QUIT message on a queue. The constructor blocks both signals
 * for the calling thread and any thread it starts later. Watch then opens a signalfd for them and
 * registers a Watcher on the queue's descriptor loop, and the Watcher posts WM_QUIT when a signal
 * arrives. The destructor removes the watch before it closes the descriptor.
 */
#include "app/stop_signals.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>

#include "platform/msg/msg_queue.h"

namespace kx {

class StopSignals::Watcher : public FdWatcher {
public:
    Watcher(int fd, std::weak_ptr<MsgQueue> queue) : fd_(fd), queue_(std::move(queue)) {}
    void OnFdReady(uint32_t) override {
        signalfd_siginfo info{};
        // Only a read of the full record stores the signal number. WM_QUIT is posted even when the
        // read is short, and is skipped only once the queue no longer exists.
        if (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) last_.store(static_cast<int>(info.ssi_signo));
        if (auto q = queue_.lock()) q->Post(Message(nullptr, WM_QUIT, 0, 0));
    }
    int Last() const { return last_.load(); }

private:
    int fd_;
    std::weak_ptr<MsgQueue> queue_;
    std::atomic<int> last_{0};
};

namespace {
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
}  // namespace

StopSignals::StopSignals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
    if (queue_ && token_) queue_->RemoveWatch(token_);
    if (fd_ >= 0) close(fd_);
}

bool StopSignals::Watch(const std::shared_ptr<MsgQueue>& queue) {
    sigset_t set = StopSet();
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) return false;
    queue_ = queue;
    watcher_ = std::make_shared<Watcher>(fd_, queue);
    token_ = queue->AddWatch(fd_, watcher_);
    queue->ArmWatch(token_, EPOLLIN);
    return true;
}

int StopSignals::LastSignal() const { return watcher_ ? watcher_->Last() : 0; }

}  // namespace kx
