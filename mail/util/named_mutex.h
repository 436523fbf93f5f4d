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

// What a named mutex and a named event share: the name, the machine-wide hold of a created named
// object, adoption by name or handle, and the last error.
template <class T>
class NamedObject {
public:
    using Handle = std::shared_ptr<T>;

    explicit NamedObject(const char* name);
    ~NamedObject();
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;

    // Creates the object; a named one fails (last error ERROR_ALREADY_EXISTS) while the name is held
    // anywhere on the machine. False if already usable.
    bool Create();
    // Named: adopts the object of that name created in this process (an object created by another
    // process cannot be shared). Unnamed: adopts `handle`. False if already usable.
    bool Open(const Handle& handle = nullptr);
    bool Close();
    Handle GetHandle() const { return handle_; }

    bool IsUsable() const { return created_ || opened_; }
    int LastError() const { return lastError_.load(); }
    const std::string& Name() const { return name_; }

protected:
    std::string name_;
    bool named_;
    bool created_ = false;
    bool opened_ = false;
    Handle handle_;
    std::shared_ptr<NamedLock> machineLock_;  // held for the life of a created named object
    std::atomic<int> lastError_{0};  // written by whichever thread called last
};

class NamedMutex : public NamedObject<RecursiveTimedMutex> {
public:
    explicit NamedMutex(const char* name = nullptr) : NamedObject(name) {}
    bool Lock(int32_t timeoutMs);
    bool Unlock();
};

// Manual reset, initially not signalled.
class NamedEvent : public NamedObject<Event> {
public:
    explicit NamedEvent(const char* name = nullptr) : NamedObject(name) {}
    // True when signalled within the time; the event stays signalled.
    bool Wait(int32_t timeoutMs);
    // As Wait; when signalled, the event is reset before returning true.
    bool msWaitReset(int32_t timeoutMs);
    bool Set();
    bool Reset();
};

}  // namespace kx::mail
