// Critical section: a recursive in-process lock (a thread may take it again while holding it).
#pragma once
#include <mutex>

namespace kx {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock() { mu_.lock(); }
    bool TryLock() { return mu_.try_lock(); }
    void Unlock() { mu_.unlock(); }

    // BasicLockable, so std::lock_guard / std::unique_lock / std::scoped_lock work too.
    void lock() { mu_.lock(); }
    bool try_lock() { return mu_.try_lock(); }
    void unlock() { mu_.unlock(); }

private:
    std::recursive_mutex mu_;
};

// Holds a critical section for one scope.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& cs) : cs_(cs) { cs_.Lock(); }
    ~CriticalSectionGuard() { cs_.Unlock(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection& cs_;
};

}  // namespace kx
