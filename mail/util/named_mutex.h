// NamedMutex and NamedEvent: the mail system's locks and wake-ups. A named object is visible
// machine-wide (for this home): a second Create of the same name fails, in this process or in any other,
// which is what keeps a second copy of the program from starting the mail modules ("QVMBXENV",
// "SMTPSESS", ...). An unnamed object is private to the process; Open(handle) adopts another object's
// handle so two wrappers share one lock or event.
//
// Mutexes are recursive for the owning thread; Unlock by another thread fails. Events are manual-reset.
// Every operation on an object that is neither created nor opened returns false and does nothing.
// Threads end normally here, so a mutex is never abandoned.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kx {
class RecursiveTimedMutex;
class Event;
class NamedLock;
}  // namespace kx

namespace kx::mail {

// Time-outs in milliseconds; -1 means no limit.
inline constexpr int32_t kWaitForever = -1;

class NamedMutex {
public:
    using Handle = std::shared_ptr<RecursiveTimedMutex>;

    explicit NamedMutex(const char* name = nullptr);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the lock; a named one fails (last error ERROR_ALREADY_EXISTS) while the name is held
    // anywhere on the machine. False if already usable.
    bool Create();
    // Named: adopts the object of that name created in this process (an object created by another
    // process cannot be shared). Unnamed: adopts `handle`. False if already usable.
    bool Open(const Handle& handle = nullptr);
    bool Close();
    bool Lock(int32_t timeoutMs);
    bool Unlock();
    Handle GetHandle() const { return handle_; }

    bool IsUsable() const { return created_ || opened_; }
    int LastError() const { return lastError_.load(); }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    bool named_;
    bool created_ = false;
    bool opened_ = false;
    Handle handle_;
    std::shared_ptr<NamedLock> machineLock_;  // held for the life of a created named object
    std::atomic<int> lastError_{0};  // written by whichever thread called last
};

class NamedEvent {
public:
    using Handle = std::shared_ptr<Event>;

    explicit NamedEvent(const char* name = nullptr);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Manual reset, initially not signalled.
    bool Create();
    bool Open(const Handle& handle = nullptr);
    bool Close();
    // True when signalled within the time; the event stays signalled.
    bool Wait(int32_t timeoutMs);
    // As Wait; when signalled, the event is reset before returning true.
    bool msWaitReset(int32_t timeoutMs);
    bool Set();
    bool Reset();
    Handle GetHandle() const { return handle_; }

    bool IsUsable() const { return created_ || opened_; }
    int LastError() const { return lastError_.load(); }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    bool named_;
    bool created_ = false;
    bool opened_ = false;
    Handle handle_;
    std::shared_ptr<NamedLock> machineLock_;
    std::atomic<int> lastError_{0};  // written by whichever thread called last
};

}  // namespace kx::mail
