/*
 * Keeps the engine's single web cache and its refresh thread in one process-wide state reached
 * through Topic(), whose mutex guards both, and wires them to the document's hooks and the relay's
 * cache seam. CreateCache builds the cache, StartCacheRefresh starts and records the refresh
 * thread, StopCacheRefresh aborts any pass and joins the thread, and DeleteCache takes the cache
 * out and shuts it down. The seam looks the cache up on every call, so requests arriving before
 * creation or after deletion are simply fetched. Refresh requests leave through
 * RelayRefreshConnector, which starts one outbound relay socket thread per request and remembers
 * its queue so a hang-up can close those still open.
 */
#include "engine/cache/cache_topic.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/cache/client_sink.h"
#include "engine/cache/web_accel_thread.h"
#include "engine/cache/web_cache.h"
#include "engine/core/engine_doc.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/engine_messages.h"
#include "engine/dispatch/relay_flags.h"
#include "engine/relay/relay_constants.h"
#include "engine/relay/relay_threads.h"
#include "engine/relay/request_socket.h"
#include "engine/relay/server_socket.h"
#include "platform/base/home.h"
#include "platform/msg/messages.h"

namespace kx {

namespace {

class RelayCacheSeamImpl;

// Opens refresh connections as outbound relay sockets without a client.
class RelayRefreshConnector : public RefreshConnector {
public:
    bool SendRefresh(const std::string& host, int port, std::string request,
                     std::shared_ptr<CacheRequestTicket> ticket) override;
    void CloseAll() override;

    // Set by CreateCache and cleared by DeleteCache; copied into each refresh socket's start
    // block.
    EngineDoc* doc = nullptr;

private:
    std::mutex mu_;
    // Queues of refresh socket threads started so far; dead or closed ones are pruned on each new
    // connection, so the list does not keep growing.
    std::vector<std::weak_ptr<MsgQueue>> open_;
};

struct CacheTopicState {
    std::mutex mu;
    std::shared_ptr<WebCache> cache;
    std::unique_ptr<WebAccelThread> thread;
    RelayRefreshConnector connector;
};

CacheTopicState& Topic() {
    static CacheTopicState* state = new CacheTopicState;  // relay threads may still ask at exit
    return *state;
}

class RelayCacheSeamImpl : public RelayCacheSeam {
public:
    // Each call fetches the cache afresh under the topic lock, so a cache deleted meanwhile is not
    // used; without a cache there is no probe.
    std::shared_ptr<CacheTicket> MakeProbe(std::string_view request, std::string_view host, int port) override {
        std::shared_ptr<WebCache> cache = CurrentWebCache();
        return cache ? cache->MakeProbe(request, host, port) : nullptr;
    }
    uint32_t ApplyCache(RequestSocket& client, std::string& request, std::shared_ptr<CacheTicket>& ticket) override {
        std::shared_ptr<WebCache> cache = CurrentWebCache();
        // Without a cache the request goes to the network untouched.
        return cache ? cache->ApplyCache(RequestSocketSink(client), request, ticket) : RF_FETCH;
    }
    std::unique_ptr<ReplyFilter> NewReplyFilter() override {
        std::shared_ptr<WebCache> cache = CurrentWebCache();
        return cache ? cache->NewReplyFilter() : nullptr;
    }
};

RelayCacheSeamImpl& Seam() {
    // Never freed, like the topic state, since start blocks and the relay hooks keep its address.
    static RelayCacheSeamImpl* seam = new RelayCacheSeamImpl;
    return *seam;
}

bool RelayRefreshConnector::SendRefresh(const std::string& host, int port, std::string request,
                                        std::shared_ptr<CacheRequestTicket> ticket) {
    // Deleted here only when its thread could not be created; after that this function never
    // deletes it.
    auto* thread = new ServerSocketThread;
    // The shared copy keeps the event alive for the wait below, whatever becomes of the thread
    // object.
    std::shared_ptr<Event> created = thread->Created;
    if (!thread->CreateThread(false, kRelayThreadStack)) {
        delete thread;
        return false;
    }
    // Held until the request is queued: the socket's handlers (and its deletion) wait for it, so the
    // socket cannot go away under this thread.
    auto pairLock = std::make_shared<CriticalSection>();
    CriticalSectionGuard guard(*pairLock);
    auto block = std::make_unique<ServerStartBlock>();
    block->host = host;
    block->port = port;
    block->cache = &Seam();
    block->doc = doc;
    block->pairLock = pairLock;
    block->thread = thread;
    std::shared_ptr<MsgQueue> queue = thread->Queue();
    thread->PostThreadMessage(kMsgStart, 0, 0, MakePayload(std::move(block)));
    // Made is read only after Created fires; it may be null or a socket that failed to connect.
    created->Wait(INFINITE);
    ServerSocket* socket = thread->Made.load();
    {
        std::lock_guard<std::mutex> lock(mu_);
        std::erase_if(open_, [](const std::weak_ptr<MsgQueue>& q) {
            auto live = q.lock();
            return !live || live->IsClosed();
        });
        // Registered even when the connect failed, so a hang-up can still reach the thread until
        // its queue closes.
        open_.push_back(queue);
    }
    if (!socket || socket->state != ServerSocket::kConnected) {
        // The failed socket's thread is told to close; the request and ticket are dropped and the
        // caller sees false.
        PostThreadMessage(queue, kMsgCloseNow);
        return false;
    }
    socket->QueueRequest(std::move(request), std::move(ticket));
    socket->FlushSend();
    return true;
}

void RelayRefreshConnector::CloseAll() {
    std::vector<std::weak_ptr<MsgQueue>> open;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Swapped out under the lock so the close messages are posted without holding it; later
        // connections start a fresh list.
        open.swap(open_);
    }
    for (const auto& weak : open)
        if (auto queue = weak.lock()) PostThreadMessage(queue, kMsgCloseNow);
}

void RunHousekeeping(EngineDoc& doc) {
    std::shared_ptr<WebCache> cache = CurrentWebCache();
    // Housekeeping runs only while a cache exists and "flags cache" bit 0x01 is on.
    if (!cache || !(cache->FlagsCache() & 0x01)) return;
    cache->Housekeeping();
    // On a permanent line each housekeeping step also asks for a refresh pass.
    if (doc.Settings.Flags & FLAG_PERMANENT_LINE) doc.RequestCacheRefresh();
}

// Unset, empty, non-numeric, zero, negative or a day or more (86400000 ms) gives 0, meaning no
// timer: e.g. "250" gives 250 and "abc" gives 0.
uint32_t HousekeepingIntervalFromEnvironment() {
    const char* text = std::getenv("KESTRIX_CACHE_TICK_MS");
    if (!text || !*text) return 0;
    long ms = std::strtol(text, nullptr, 10);
    return ms > 0 && ms < 86400000 ? static_cast<uint32_t>(ms) : 0;
}

}  // namespace

// The copy taken under the lock keeps the cache alive while the caller uses it, even if
// DeleteCache runs meanwhile.
std::shared_ptr<WebCache> CurrentWebCache() {
    std::lock_guard<std::mutex> lock(Topic().mu);
    return Topic().cache;
}

void AddCacheTopicHooks(EngineTopicHooks& hooks) {
    // The cache is built before the topic lock is taken, so its constructor's index loading runs
    // without holding it.
    hooks.CreateCache = [](EngineDoc& doc) {
        CacheTopicState& t = Topic();
        t.connector.doc = &doc;
        WebCacheServices services;
        services.logEvent = [&doc](const std::string& text) { doc.LogEvent(1, text); };
        services.connector = &t.connector;
        auto cache = std::make_shared<WebCache>(&doc.Settings, HomePath("\\Cache"), services);
        std::lock_guard<std::mutex> lock(t.mu);
        t.cache = cache;
        doc.Cache = cache.get();
    };
    hooks.StartCacheRefresh = [](EngineDoc& doc) {
        CacheTopicState& t = Topic();
        // The pass looks the cache up when the message arrives, so a refresh message after
        // DeleteCache does nothing.
        auto thread = std::make_unique<WebAccelThread>([] {
            if (std::shared_ptr<WebCache> cache = CurrentWebCache()) cache->RefreshPass();
        });
        // The timer is set only when the environment asks, and must be configured before the
        // thread is resumed.
        if (uint32_t ms = HousekeepingIntervalFromEnvironment())
            thread->SetHousekeeping(ms, [&doc] { RunHousekeeping(doc); });
        // Created suspended; if creation fails the thread object is destroyed on return and no
        // refresh thread is recorded.
        if (!thread->CreateThread(true)) return;
        thread->ResumeThread();
        std::lock_guard<std::mutex> lock(t.mu);
        doc.CacheRefreshThread = thread.get();
        t.thread = std::move(thread);
    };
    hooks.StopCacheRefresh = [](EngineDoc& doc) {
        CacheTopicState& t = Topic();
        std::unique_ptr<WebAccelThread> thread;
        {
            // Taken out under the lock so RequestCacheRefresh stops posting to it, but joined
            // outside it, since a running pass calls CurrentWebCache, which takes this same lock.
            std::lock_guard<std::mutex> lock(t.mu);
            thread = std::move(t.thread);
            doc.CacheRefreshThread = nullptr;
        }
        if (!thread) return;
        // Aborting first lets a running pass stop between connections so the join below can
        // finish.
        if (std::shared_ptr<WebCache> cache = CurrentWebCache()) cache->AbortRefresh();
        thread->PostThreadMessage(WM_QUIT);
        thread->Join();
    };
    hooks.DeleteCache = [](EngineDoc& doc) {
        CacheTopicState& t = Topic();
        std::shared_ptr<WebCache> cache;
        {
            std::lock_guard<std::mutex> lock(t.mu);
            // Moved out under the lock so later lookups see no cache; Shutdown then runs without
            // holding it.
            cache = std::move(t.cache);
            doc.Cache = nullptr;
        }
        // Entries and filters still held elsewhere keep the object alive; the index is written now.
        if (cache) cache->Shutdown();
        t.connector.doc = nullptr;
    };
    hooks.RequestCacheRefresh = [](EngineDoc&) {
        CacheTopicState& t = Topic();
        std::lock_guard<std::mutex> lock(t.mu);
        // Posted only while a refresh thread is recorded; otherwise the request is dropped.
        if (t.thread) t.thread->PostThreadMessage(TM_CACHE_REFRESH);
    };
    hooks.CloseCacheConnections = [](EngineDoc&) { Topic().connector.CloseAll(); };
    hooks.CacheHousekeeping = [](EngineDoc& doc) { RunHousekeeping(doc); };
}

void AddCacheRelayHooks() {
    // Copies the relay's hooks, replaces only the cache seam and installs them again.
    RelayHooks hooks = GetRelayHooks();
    hooks.cache = &Seam();
    SetRelayHooks(std::move(hooks));
}

}  // namespace kx
