// Event: manual-reset (stays signalled until Reset; one Set releases every waiter) or auto-reset
// (one Set releases exactly one waiter, then is clear again). Waits are real time.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/base/errors.h"

namespace kx {

enum class EventKind { ManualReset, AutoReset };

class Event {
public:
    explicit Event(EventKind kind = EventKind::ManualReset, bool initiallySignalled = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // WAIT_OBJECT_0 when signalled within timeoutMs (0 = poll, INFINITE = no limit), else WAIT_TIMEOUT.
    // An auto-reset event is cleared by the wait that takes it.
    uint32_t Wait(uint32_t timeoutMs = INFINITE);
    // Wait, and on success clear the event (for a manual-reset event: wait for the reply, then re-arm).
    uint32_t WaitAndReset(uint32_t timeoutMs = INFINITE);

private:
    uint32_t WaitImpl(uint32_t timeoutMs, bool reset);
    const bool manual_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool signalled_;
};

}  // namespace kx
