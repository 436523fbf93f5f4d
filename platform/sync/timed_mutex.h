// A recursive mutex with timed waits and an owner check, as a Windows mutex behaves: the owning
// thread may lock again (each Lock needs its Unlock); Unlock by any other thread fails and changes
// nothing. Threads here end normally, so there is no abandoned state.
// Time-outs are real time (a wait on a lock is not a schedule, and must not hang under a fake clock).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/base/errors.h"

namespace kx {

class RecursiveTimedMutex {
public:
    RecursiveTimedMutex() = default;
    RecursiveTimedMutex(const RecursiveTimedMutex&) = delete;
    RecursiveTimedMutex& operator=(const RecursiveTimedMutex&) = delete;

    // true once owned; false after timeoutMs (0 = try once, INFINITE = no limit).
    bool Lock(uint32_t timeoutMs = INFINITE);
    bool TryLock() { return Lock(0); }
    // false when the calling thread does not own the mutex.
    bool Unlock();
    bool IsOwnedByCurrentThread() const;
    // Lock depth of the owner (0 = free). For tests and assertions.
    unsigned Depth() const;

    // BasicLockable for std::lock_guard.
    void lock() { Lock(INFINITE); }
    void unlock() { Unlock(); }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::thread::id owner_{};
    unsigned depth_ = 0;
};

}  // namespace kx
