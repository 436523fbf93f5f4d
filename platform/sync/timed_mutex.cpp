/*
 * Lets one thread hold the lock repeatedly: mu_ guards owner_ and depth_, and cv_ wakes a waiter
 * once Unlock brings depth_ to zero. Lock either re-enters for the owner or waits until depth_ is
 * zero.
 */
#include "platform/sync/timed_mutex.h"

#include <chrono>

namespace kx {

bool RecursiveTimedMutex::Lock(uint32_t timeoutMs) {
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(mu_);
    // The owner re-enters without waiting, so TryLock succeeds for it.
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return true;
    }
    auto free = [this] { return depth_ == 0; };
    if (timeoutMs == INFINITE) {
        cv_.wait(g, free);
    } else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), free)) {
        SetLastError(static_cast<int>(WAIT_TIMEOUT));
        return false;
    }
    owner_ = self;
    depth_ = 1;
    return true;
}

bool RecursiveTimedMutex::Unlock() {
    std::unique_lock<std::mutex> g(mu_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    if (--depth_ == 0) {
        owner_ = std::thread::id{};
        // Releases mu_ before notifying so the woken waiter can take it at once.
        g.unlock();
        cv_.notify_one();
    }
    return true;
}

bool RecursiveTimedMutex::IsOwnedByCurrentThread() const {
    std::lock_guard<std::mutex> g(mu_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
}

unsigned RecursiveTimedMutex::Depth() const {
    std::lock_guard<std::mutex> g(mu_);
    return depth_;
}

}  // namespace kx
