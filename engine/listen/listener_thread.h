// A row's listener thread: owns the row's listening socket, built by the start message and deleted by
// the stop message. TCP and UDP rows differ only in the socket they make.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/settings.h"
#include "platform/msg/msg_thread.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"

namespace kx {

class EngineDoc;
class ListenerThread;

// The start message's record; the thread copies what it needs before it sets Ready.
struct ListenStartBlock {
    EngineDoc* doc = nullptr;
    EngineSettings* settings = nullptr;
    uint32_t type = 0;  // the row's type with the transport bit cleared
    int row = -1;
    ListenerThread* thread = nullptr;
};

class ListenerThread : public MsgThread {
public:
    ListenerThread();
    ~ListenerThread() override;

    virtual bool IsUdp() const = 0;

    // Set when the start message was handled; StartResult then says whether the socket listens, and
    // StartError holds the socket error of a failure (10048: the port is taken).
    Event Ready{EventKind::ManualReset};
    // Set when the thread's socket is gone (deleted, or never made).
    Event SocketGone{EventKind::ManualReset};
    std::atomic<int> StartResult{0};
    std::atomic<int> StartError{0};

protected:
    // Builds the socket on the row's port; false with StartError set on failure.
    virtual bool CreateListenSocket(const ListenStartBlock& block) = 0;
    // Deletes the socket (when there is one); true when one existed.
    virtual bool DeleteListenSocket() = 0;

    CriticalSection Lock;

private:
    void OnStart(Message& msg);
    void OnStop(Message& msg);
};

}  // namespace kx
