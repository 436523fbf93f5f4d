// The background refresh pass: popular pages are asked for again (conditionally) so that the next client
// finds a fresh copy. It runs on the refresh thread when that thread receives message 1129.
#include "engine/cache/cache_headers.h"
#include "engine/cache/web_cache.h"
#include "platform/base/record.h"
#include "platform/inet/internet_time.h"

namespace kx {

namespace {

// Eligibility returns after this long whatever the entry's refresh history.
constexpr int64_t kRefreshAllAfterSeconds = 14400;

}  // namespace

// Builds an HTTP/1.0 request from the stored request line and host, ending in the blank line.
std::string WebCache::RefreshRequestText(const CacheRecord& rec) {
    // No Accept-Encoding: a compressed copy would later be served to clients that never asked for one.
    std::string text = std::string(FieldText(rec.requestLine)) + " HTTP/1.0\r\n" +
                       "Accept: */*\r\n"
                       "Accept-Language: en-us\r\n"
                       "User-Agent: Mozilla/4.0 (compatible; Tavlin-Share)\r\n"
                       "Host: " + std::string(FieldText(rec.host)) + "\r\n" +
                       "Proxy-Connection: Keep-Alive.\r\n"
                       "\r\n";
    // Adds If-Modified-Since with the record's modified time so an unchanged page can come back as
    // a 304; when the time cannot be formatted, the text stays as built and the request is
    // unconditional.
    SetIfModifiedSince(text, rec.modified);
    return text;
}

int WebCache::RefreshPass() {
    // Only one pass runs at a time, and a call arriving meanwhile returns 0; the Running guard
    // clears the flag on every return below, early ones included.
    if (passRunning_.exchange(true)) return 0;
    struct Running {
        std::atomic<bool>& flag;
        ~Running() { flag.store(false); }
    } running{passRunning_};

    const uint16_t flags = FlagsCache();
    // Flag bits 0x01 and 0x20 of FlagsCache and a connector are all required.
    if (!(flags & 0x01) || !(flags & 0x20) || !services_.connector) return 0;
    std::vector<std::shared_ptr<WebCacheEntry>> entries;
    uint32_t mean = 0;
    {
        CriticalSectionGuard guard(entryLock_);
        if (entries_.empty()) return 0;
        // The list is copied so the loop can send without holding entryLock_, and each entry is
        // checked again with IsListedLocked before it is used.
        entries.assign(entries_.begin(), entries_.end());
    }
    const unsigned pass = ++passCounter_;
    std::lock_guard<std::mutex> refresh(refreshLock_);
    const SYSTEMTIME now = GetSystemTime();
    if (!IsValidSystemTime(now)) return 0;
    {
        CriticalSectionGuard guard(entryLock_);
        uint64_t sum = 0;
        for (const auto& entry : entries) sum += entry->rec.hitCount;
        // The mean hit count is rounded down: hits of 1, 2 and 6 give 3.
        mean = static_cast<uint32_t>(sum / entries.size());
    }
    // With no earlier pass recorded, sinceLast equals the threshold, so every entry becomes
    // eligible.
    const int64_t sinceLast = IsValidSystemTime(lastPass_) ? SecondsBetween(lastPass_, now) : kRefreshAllAfterSeconds;
    const unsigned limit = settings_->MaxSocketAutoRefresh;
    unsigned sent = 0;
    for (const auto& entry : entries) {
        if (sent >= limit || abortRefresh_.load()) break;
        CacheRecord rec;
        {
            CriticalSectionGuard guard(entryLock_);
            // A use is taken here; it is given back below when the entry is not sent, and
            // otherwise travels with the ticket (holdsUse).
            if (!IsListedLocked(entry.get()) || entry->beingWritten || entry->doomed) continue;
            ++entry->useCount;
            entry->rec.used = now;
            entry->stored = 1;
            bool eligible;
            // The first pass takes all entries, and so does a pass 14400 s or more after the last
            // one, which also marks them. Otherwise only marked entries whose refreshed time
            // differs from the last pass's time are taken, and the rest lose their mark.
            if (pass == 1) {
                eligible = true;
            } else if (sinceLast >= kRefreshAllAfterSeconds) {
                eligible = true;
                entry->refreshEligible = 1;
            } else if (entry->refreshEligible && !SameTime(entry->rec.refreshed, lastPass_)) {
                eligible = true;
            } else {
                entry->refreshEligible = 0;
                eligible = false;
            }
            // A below-mean entry gets this pass's time in refreshed. Since lastPass_ becomes the
            // same time, the entry is not eligible next pass unless 14400 s go by first.
            if (eligible && entry->rec.hitCount < mean) {
                entry->rec.refreshed = now;
                eligible = false;
            }
            // One refresh of a page at a time.
            if (!eligible || entry->refreshCount > 0) {
                ReleaseUseLocked(*entry);
                continue;
            }
            ++entry->refreshCount;
            rec = entry->rec;
        }
        auto ticket = std::make_shared<CacheRequestTicket>();
        ticket->kind = CacheRequestTicket::Kind::Refresh;
        ticket->entry = entry;
        ticket->holdsUse = true;
        // When sending fails and the ticket is not yet released, the use and the refresh count
        // taken above are given back.
        if (services_.connector->SendRefresh(std::string(FieldText(rec.host)), rec.port, RefreshRequestText(rec), ticket)) {
            ++sent;
        } else if (!ticket->released) {
            ticket->released = true;
            CriticalSectionGuard guard(entryLock_);
            ReleaseUseLocked(*entry);
            if (entry->refreshCount > 0) --entry->refreshCount;
        }
    }
    // The refreshed times above are compared against this value on the next pass.
    lastPass_ = now;
    return 1;
}

void WebCache::CloseRefreshConnections() {
    if (services_.connector) services_.connector->CloseAll();
}

}  // namespace kx
