// The outbound half of a relayed connection: connects to the host the client side chose (or, without a
// client, to a cached page's host for a background refresh), sends the queued request bytes, passes every
// reply chunk through the web cache to the client, drops the server greeting the relay already gave, and
// handles the audio row's port negotiation.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "engine/dispatch/greeting_filter.h"
#include "engine/relay/relay_hooks.h"
#include "platform/net/async_socket.h"
#include "platform/sync/critical_section.h"

namespace kx {

class EngineDoc;
class RequestSocket;
class ServerSocketThread;

// Start block of a server thread (copied by the thread).
struct ServerStartBlock {
    RequestSocket* client = nullptr;  // none for a cache refresh
    std::string host;
    int port = 0;
    int swallowGreeting = 0;
    RelayCacheSeam* cache = nullptr;  // refresh only; with a client the relay's cache is used
    EngineDoc* doc = nullptr;         // refresh only
    std::shared_ptr<CriticalSection> pairLock;
    ServerSocketThread* thread = nullptr;
};

class ServerSocket : public AsyncSocket {
public:
    enum : int32_t { kNew = 0, kSending = 1, kClosed = 4, kConnected = 5, kCloseAfterChunk = 64 };

    // Connects at once (bounded); the result is in state (kConnected) or connectError().
    explicit ServerSocket(const ServerStartBlock& block);
    ~ServerSocket() override;

    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

    // Request bytes for the server, with the cache record of the request when it has one.
    void QueueRequest(std::string bytes, std::shared_ptr<CacheTicket> ticket = nullptr);
    // 1 when the socket is closed or a send failed.
    int FlushSend();
    size_t QueuedBytes() const;
    int connectError() const { return connectError_; }
    bool IsUsable() const { return state == kConnected || state == kSending; }

    // --- Calls of the client side, made under the pair lock.
    // The client sent its last byte: the server gets a half-close once the queue is sent.
    void ClientFinished();
    // Detached from its client (which goes away or chose another server): no more calls to it.
    void Detach();
    void ResumeReadingSoon();
    void ResumeReading();
    // Ends the connection at once, without the half-close exchange.
    void Abort();

    // --- Fields.
    RequestSocket* client;
    std::deque<std::string> sendQueue;
    std::unique_ptr<ReplyFilter> replies;  // the cache's view of this connection; none without a cache
    CriticalSection queueLock;
    CriticalSection sendLock;
    std::shared_ptr<CriticalSection> pairLock;
    int32_t connectPhase = 0;
    int32_t closeMarker = 0;
    GreetingFilter swallow;
    std::string host;
    int32_t port;
    int32_t state = kNew;
    int32_t lastCacheStatus = 0;
    RelayCacheSeam* cache;
    EngineDoc* doc;
    int32_t pnaPhase = 1;
    ServerSocketThread* thread;

private:
    void ConnectNotice(int value);
    // Receives one chunk and queues it for the client; 0 when nothing was there, else its size.
    int ReceiveChunk();
    void FinishIfDone();

    int connectError_ = 0;
    size_t queuedBytes_ = 0;
    bool readPaused_ = false;
    bool shutAfterFlush_ = false;
    bool serverShut_ = false;
    bool clientDone_ = false;
};

}  // namespace kx
