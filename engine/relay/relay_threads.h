// The two threads of a relay pair: one owns the client's RequestSocket, one the outbound ServerSocket.
// Each lives exactly as long as its socket: stop (1127) deletes the socket and ends the thread.
#pragma once
#include <atomic>
#include <memory>

#include "engine/core/engine_hooks.h"
#include "engine/relay/server_socket.h"
#include "platform/msg/msg_thread.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"

namespace kx {

class RequestSocket;

// Start block of a request thread: the acceptor's hand-off and the pair lock. It owns the accepted
// descriptor until the thread attaches it, so a block that is never delivered closes it.
struct RequestStartBlock {
    RequestStartBlock() = default;
    RequestStartBlock(const RequestStartBlock&) = delete;
    RequestStartBlock& operator=(const RequestStartBlock&) = delete;
    ~RequestStartBlock();
    RelayHandOff handOff;
    std::shared_ptr<CriticalSection> sharedLock;
};

class RequestSocketThread : public MsgThread {
public:
    RequestSocketThread();
    ~RequestSocketThread() override;

    CriticalSection Lock;
    std::unique_ptr<RequestSocket> Socket;
    Event SocketGone{EventKind::ManualReset};
    // Shared with the starter, which may still be waking from its wait when the thread has ended.
    std::shared_ptr<Event> Created = std::make_shared<Event>(EventKind::ManualReset);

protected:
    bool InitInstance() override;
    int ExitInstance() override;
    LRESULT OnThreadMessage(Message& msg) override;

private:
    void OnStart(Message& msg);
    void OnStop(Message& msg);
};

class ServerSocketThread : public MsgThread {
public:
    ServerSocketThread();
    ~ServerSocketThread() override;

    CriticalSection Lock;
    std::unique_ptr<ServerSocket> Socket;
    Event Ended{EventKind::ManualReset};
    std::shared_ptr<Event> Created = std::make_shared<Event>(EventKind::ManualReset);
    // The socket the start made, published before Created is set (read by the creator without Lock).
    std::atomic<ServerSocket*> Made{nullptr};

protected:
    bool InitInstance() override;
    int ExitInstance() override;
    LRESULT OnThreadMessage(Message& msg) override;

private:
    void OnStart(Message& msg);
    void OnStop(Message& msg);
    void OnCloseNow(Message& msg);
};

// Live relay threads, so shutdown can stop every pair before the objects they use go away.
void RegisterRelayThread(MsgThread* thread);
void UnregisterRelayThread(MsgThread* thread);
size_t LiveRelayThreads();
// Tells every relay thread to stop and waits (bounded) until all have ended.
void StopAllRelays(uint32_t timeoutMs);

}  // namespace kx
