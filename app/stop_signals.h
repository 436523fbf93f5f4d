// SIGTERM and SIGINT end the program in order: they are taken out of normal delivery before any thread
// starts, and read from a descriptor by the main thread's loop, which then leaves its loop.
#pragma once
#include <cstdint>
#include <memory>

namespace kx {

class MsgQueue;

class StopSignals {
public:
    // Blocks the stop signals for this thread and every thread it starts later; ignores SIGPIPE.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Watches the signals on queue's loop; a signal posts WM_QUIT to it. False when the descriptor
    // cannot be made.
    bool Watch(const std::shared_ptr<MsgQueue>& queue);
    int LastSignal() const;

private:
    class Watcher;
    int fd_ = -1;
    uint64_t token_ = 0;
    std::shared_ptr<MsgQueue> queue_;
    std::shared_ptr<Watcher> watcher_;
};

}  // namespace kx
