// Machine-wide named lock: an flock on <lockdir>/NAME (default lockdir <home>/.locks). Held by at
// most one NamedLock object at a time, across processes and within one process (each object opens
// its own file description, and flock conflicts between descriptions). Released by Unlock, by
// destruction, or by the death of the holding process, so a crash leaves no stale lock.
// The lock file itself stays; only the flock on it counts.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/base/errors.h"

namespace kx {

class NamedLock {
public:
    // name: a plain file name ("QVMBXENV"); names with '/' or starting with '.' are refused by every call.
    explicit NamedLock(std::string name);
    NamedLock(std::string name, std::string lockDir);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // false at once when another holder has it (or the lock folder cannot be made).
    bool TryLock();
    // Retries until timeoutMs (real time) has passed; INFINITE = no limit.
    bool Lock(uint32_t timeoutMs);
    // false when this object does not hold the lock.
    bool Unlock();
    bool IsHeld() const;

    const std::string& Name() const { return name_; }
    std::string Path() const;

private:
    bool TryLockLocked();
    std::string name_;
    std::string dir_;
    mutable std::mutex mu_;
    int fd_ = -1;
};

}  // namespace kx
