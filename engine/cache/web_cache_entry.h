// A web cache entry (the stored record plus what only lives in memory) and the ticket that travels with
// a request through the relay to the reply side.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/cache/cache_record.h"
#include "engine/relay/relay_hooks.h"

namespace kx {

// Every field is guarded by the cache's entry lock. Entries are shared: an entry taken off the list (a
// clear, an expiry) stays alive for a client being answered from it or a reply being written into it.
class WebCacheEntry {
public:
    virtual ~WebCacheEntry() = default;

    CacheRecord rec{};
    int32_t stored = 0;           // 1 once on the cache's list; 0 for a probe
    int32_t useCount = 0;         // clients being answered, revalidations and refreshes in progress
    int32_t doomed = 0;           // remove once nobody uses it; never matched, never saved
    int32_t beingWritten = 0;     // a reply is being written for it
    int32_t refreshCount = 0;     // refresh requests in flight
    int32_t refreshEligible = 1;  // see the refresh pass
};

// What the reply side needs to know of one request sent on a connection.
class CacheRequestTicket : public CacheTicket {
public:
    enum class Kind {
        Uncacheable,  // an HTTP request the cache does not key: its reply is only framed, never stored
        Probe,        // a keyed GET with no usable entry: its reply may become a new entry
        Revalidate,   // a client's GET sent conditionally for entry: a 304 is answered from the page file
        Refresh,      // a background refresh of entry (no client)
    };
    Kind kind = Kind::Uncacheable;
    std::shared_ptr<WebCacheEntry> entry;  // the probe, or the stored entry being revalidated or refreshed
    bool headRequest = false;     // HEAD: the reply has no body whatever its Content-Length says
    bool privateRequest = false;  // the request carried Authorization or Cookie: its reply is not stored
    bool holdsUse = false;        // a use of entry to give back when the reply is handled
    bool released = false;        // the reply was handled and what the ticket held given back
};

}  // namespace kx
