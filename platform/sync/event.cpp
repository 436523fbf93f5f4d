/*
 * Implements Event as a flag under a mutex plus a condition variable. Set raises the flag and
 * wakes every waiter for manual reset, or one waiter for auto reset. WaitImpl waits for the flag,
 * with an optional time limit, and clears it when asked.
 */
#include "platform/sync/event.h"

#include <chrono>

namespace kx {

Event::Event(EventKind kind, bool initiallySignalled)
    : manual_(kind == EventKind::ManualReset), signalled_(initiallySignalled) {}

void Event::Set() {
    {
        std::lock_guard<std::mutex> g(mu_);
        signalled_ = true;
    }
    if (manual_) cv_.notify_all();
    else cv_.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> g(mu_);
    signalled_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> g(mu_);
    return signalled_;
}

uint32_t Event::Wait(uint32_t timeoutMs) { return WaitImpl(timeoutMs, !manual_); }
uint32_t Event::WaitAndReset(uint32_t timeoutMs) { return WaitImpl(timeoutMs, true); }

uint32_t Event::WaitImpl(uint32_t timeoutMs, bool reset) {
    std::unique_lock<std::mutex> g(mu_);
    auto ready = [this] { return signalled_; };
    if (timeoutMs == INFINITE) cv_.wait(g, ready);
    else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), ready)) return WAIT_TIMEOUT;
    // Clearing under the lock means only one auto-reset waiter sees the flag.
    if (reset) signalled_ = false;
    return WAIT_OBJECT_0;
}

}  // namespace kx
