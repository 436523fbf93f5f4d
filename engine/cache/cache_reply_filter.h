// The reply side of the web cache for one outbound connection: every reply the server sends is framed by
// its length, matched with the request it answers (in the order the requests went out), and stored when
// it is a complete, shareable "200" answer to a GET the cache keyed. A "304" to a client's revalidation is
// replaced by the cached page. When the framing becomes unclear (no Content-Length, chunked encoding, a
// reply that does not start where the previous one ended) the connection is no longer looked at: its
// bytes pass unchanged and nothing more is stored from it.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "engine/cache/web_cache.h"

namespace kx {

// A reply head longer than this is not looked at.
constexpr size_t kMaxReplyHead = 64 * 1024;

class CacheReplyFilter : public ReplyFilter {
public:
    explicit CacheReplyFilter(std::shared_ptr<WebCache> cache);
    ~CacheReplyFilter() override;

    void RequestSent(std::shared_ptr<CacheTicket> ticket) override;
    int ServerData(std::string& chunk, RequestSocket* client, ServerSocket& socket) override;
    void Finish() override;

    // ServerData without the relay: chunk becomes what goes to the client; *closeAfterChunk is set when
    // the connection (a refresh) has done its work. Result 1 nothing to pass on, 2 passed on, 8 stored too.
    int Process(std::string& chunk, bool hasClient, bool* closeAfterChunk);
    bool desynchronised() const { return desync_; }
    size_t pending() const { return pending_.size(); }

private:
    struct Reply {
        std::shared_ptr<CacheRequestTicket> ticket;
        std::string head;
        bool headDone = false;
        bool holdHead = false;  // a revalidation's head waits until its status is known
        uint64_t remaining = 0;
        std::unique_ptr<WebCache::StoreJob> store;
        bool leftInFlight = false;
    };

    void HeadComplete(std::string& out, bool hasClient, bool* closeAfter, bool& stored);
    void EndReply(bool* closeAfter);
    void LeaveInFlight(Reply& reply);
    void ReleasePending();
    void Desync(bool* closeAfter);

    std::shared_ptr<WebCache> cache_;
    std::deque<std::shared_ptr<CacheRequestTicket>> pending_;
    std::unique_ptr<Reply> cur_;
    bool desync_ = false;
};

}  // namespace kx
