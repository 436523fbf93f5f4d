/*
 * Implements the create, open and close life of mutexes and events held through shared pointers. A
 * named Create first takes a machine-wide NamedLock on the name, then makes the object and records
 * a weak reference in a per-type registry, so a later Open by that name in this process can adopt
 * it. An unnamed object skips both steps and is shared only by passing its handle. Close drops the
 * registry entry (creator only), the machine lock and the handle. Every wait, lock and signal call
 * refuses an unusable object and records its outcome in lastError_.
 */
#include "mail/util/named_mutex.h"

#include <map>
#include <mutex>

#include "platform/base/errors.h"
#include "platform/sync/event.h"
#include "platform/sync/named_lock.h"
#include "platform/sync/timed_mutex.h"

namespace kx::mail {

namespace {

// Any negative time-out, kWaitForever included, becomes INFINITE; other values pass through
// unchanged.
uint32_t ToWait(int32_t timeoutMs) { return timeoutMs < 0 ? INFINITE : static_cast<uint32_t>(timeoutMs); }

// Named objects created by this process, so Open by name can adopt them. Mutexes and events share one
// name space, as the machine-wide lock files do.
template <class T>
class Registry {
public:
    void Add(const std::string& name, const std::shared_ptr<T>& object) {
        std::lock_guard<std::mutex> g(mu_);
        objects_[name] = object;
    }
    void Remove(const std::string& name) {
        std::lock_guard<std::mutex> g(mu_);
        objects_.erase(name);
    }
    // lock() on the weak reference gives null once no shared owner of the object is left, so a
    // stale entry never revives an object.
    std::shared_ptr<T> Find(const std::string& name) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = objects_.find(name);
        return it == objects_.end() ? nullptr : it->second.lock();
    }

private:
    std::mutex mu_;
    std::map<std::string, std::weak_ptr<T>> objects_;
};

// A function-local static gives one registry per object type, built on first use, so Open by name
// only finds objects of the same type.
template <class T>
Registry<T>& Objects() {
    static Registry<T> r;
    return r;
}

template <class T>
std::shared_ptr<T> MakeObject();
template <>
std::shared_ptr<RecursiveTimedMutex> MakeObject() {
    return std::make_shared<RecursiveTimedMutex>();
}
template <>
std::shared_ptr<Event> MakeObject() {
    return std::make_shared<Event>(EventKind::ManualReset, false);
}

// Takes the machine-wide name; null (last error set) when it is held anywhere.
std::shared_ptr<NamedLock> TakeName(const std::string& name, std::atomic<int>& lastError) {
    auto lock = std::make_shared<NamedLock>(name);
    // TryLock rather than a blocking lock, so a second Create of a held name fails at once instead
    // of waiting.
    if (!lock->TryLock()) {
        lastError = ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    return lock;
}

}  // namespace

template <class T>
NamedObject<T>::NamedObject(const char* name) : name_(name ? name : ""), named_(name != nullptr) {}

template <class T>
NamedObject<T>::~NamedObject() {
    if (IsUsable()) Close();
}

template <class T>
bool NamedObject<T>::Create() {
    if (IsUsable()) return false;
    if (named_) {
        // The name is taken before the object is made, so a failed Create allocates nothing and
        // leaves the registry untouched.
        machineLock_ = TakeName(name_, lastError_);
        if (!machineLock_) return false;
    }
    handle_ = MakeObject<T>();
    if (named_) Objects<T>().Add(name_, handle_);
    created_ = true;
    lastError_ = 0;
    return true;
}

template <class T>
bool NamedObject<T>::Open(const Handle& handle) {
    if (IsUsable()) return false;
    // A named object ignores the handle argument and looks only in the registry.
    Handle h = named_ ? Objects<T>().Find(name_) : handle;
    if (!h) {
        lastError_ = named_ ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE;
        return false;
    }
    handle_ = std::move(h);
    opened_ = true;
    lastError_ = 0;
    return true;
}

template <class T>
bool NamedObject<T>::Close() {
    if (!IsUsable()) return false;
    // Only the creator removes the entry; an opener closing leaves it for other openers.
    if (created_ && named_) Objects<T>().Remove(name_);
    // Releasing the machine lock lets a new Create of the name succeed; for an opened object it is
    // already empty.
    machineLock_.reset();
    handle_.reset();
    created_ = opened_ = false;
    lastError_ = 0;
    return true;
}

template class NamedObject<RecursiveTimedMutex>;
template class NamedObject<Event>;

bool NamedMutex::Lock(int32_t timeoutMs) {
    if (!IsUsable()) return false;
    // Any failure of the timed lock is reported as WAIT_TIMEOUT.
    if (!handle_->Lock(ToWait(timeoutMs))) {
        lastError_ = static_cast<int>(WAIT_TIMEOUT);
        return false;
    }
    lastError_ = 0;
    return true;
}

bool NamedMutex::Unlock() {
    if (!IsUsable()) return false;
    if (!handle_->Unlock()) {
        lastError_ = ERROR_NOT_OWNER;
        return false;
    }
    lastError_ = 0;
    return true;
}

bool NamedEvent::Wait(int32_t timeoutMs) {
    if (!IsUsable()) return false;
    uint32_t r = handle_->Wait(ToWait(timeoutMs));
    // The wait result itself becomes the last error when the event was not signalled, for example
    // WAIT_TIMEOUT.
    lastError_ = r == WAIT_OBJECT_0 ? 0 : static_cast<int>(r);
    return r == WAIT_OBJECT_0;
}

bool NamedEvent::msWaitReset(int32_t timeoutMs) {
    if (!IsUsable()) return false;
    uint32_t r = handle_->WaitAndReset(ToWait(timeoutMs));
    lastError_ = r == WAIT_OBJECT_0 ? 0 : static_cast<int>(r);
    return r == WAIT_OBJECT_0;
}

bool NamedEvent::Set() {
    if (!IsUsable()) return false;
    handle_->Set();
    lastError_ = 0;
    return true;
}

bool NamedEvent::Reset() {
    if (!IsUsable()) return false;
    handle_->Reset();
    lastError_ = 0;
    return true;
}

}  // namespace kx::mail
