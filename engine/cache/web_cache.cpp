/*
 * Keeps the list of cached pages with each entry's use and doom state, saves it as the index, and
 * answers relayed GET requests from the page files. A request passes MakeProbe, then ApplyCache,
 * which looks the page up with FindEntry and either sends the file, turns the request into a
 * revalidation, or lets it be fetched; the use count taken by the lookup is given back in
 * ApplyCache or through ReleaseTicket. Entries in use, being written, or removed while requests
 * are in flight are only doomed, and drop out later through CheckLimits and the index write.
 * Housekeeping and SaveIndex apply the age and size limits, perform a clear deferred until idle,
 * and rewrite the index.
 */
#include "engine/cache/web_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "engine/cache/cache_headers.h"
#include "engine/cache/cache_index.h"
#include "engine/cache/cache_reply_filter.h"
#include "engine/cache/cache_texts.h"
#include "engine/dispatch/http_headers.h"
#include "engine/dispatch/relay_flags.h"
#include "platform/base/files.h"
#include "platform/base/nocase.h"
#include "platform/base/record.h"
#include "platform/inet/internet_time.h"

namespace kx {

namespace {

// -1 for a missing path or anything that is not a regular file, so the index loader can drop
// records whose page file is gone.
int64_t RegularFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

void UnlinkPage(const char* path) {
    // An entry with an empty page path has no file to delete.
    if (path[0] != '\0') ::unlink(path);
}

}  // namespace

WebCache::WebCache(EngineSettings* settings, std::string folder, WebCacheServices services)
    : settings_(settings), folder_(std::move(folder)), indexPath_(folder_ + "/database.db"),
      services_(std::move(services)) {
    // With the cache off, no folder is made and the index is neither read nor written.
    if (FlagsCache() & 0x01) {
        OpenCacheFolder();
        SaveIndex(false);
    }
}

WebCache::~WebCache() { Shutdown(); }

void WebCache::Shutdown() {
    {
        CriticalSectionGuard guard(entryLock_);
        // shutDown_ lets Shutdown run once, whether DeleteCache or the destructor calls it first.
        if (shutDown_) return;
        shutDown_ = true;
    }
    abortRefresh_.store(true);
    if (FlagsCache() & 0x01) SaveIndex(true);
}

uint16_t WebCache::FlagsCache() const {
    // The settings field is read and changed atomically since other threads share it.
    return std::atomic_ref<uint16_t>(settings_->FlagsCache).load(std::memory_order_relaxed);
}

void WebCache::SetFlagsCacheBit(uint16_t bit, bool on) {
    std::atomic_ref<uint16_t> flags(settings_->FlagsCache);
    if (on)
        flags.fetch_or(bit);
    else
        flags.fetch_and(static_cast<uint16_t>(~bit));
}

void WebCache::Log(int textId) {
    if (services_.logEvent) services_.logEvent(CacheText(textId));
}

// --- Folder and index ------------------------------------------------------------------------------

bool WebCache::OpenCacheFolder() {
    CreateDirectories(folder_);
    bool loaded = LoadIndex();
    // Purged only when the index loaded; without one the keep set would be empty and every *.tmp
    // would count as orphan.
    if (loaded) PurgeTempFiles();
    return loaded;
}

bool WebCache::LoadIndex() {
    std::string bytes;
    if (!ReadWholeFile(indexPath_, bytes)) return false;
    std::vector<CacheRecord> records = LoadCacheIndex(bytes, folder_, RegularFileSize);
    CriticalSectionGuard guard(entryLock_);
    for (const CacheRecord& rec : records) {
        auto entry = std::make_shared<WebCacheEntry>();
        entry->rec = rec;
        // Marked stored so IsListedLocked treats loaded entries as listed.
        entry->stored = 1;
        entries_.push_back(std::move(entry));
    }
    return true;
}

bool WebCache::WriteIndex(bool drain) {
    // indexMutex_ keeps two saves from interleaving their file replacement; the entry lock is held
    // only while the bytes are built.
    std::lock_guard<std::mutex> index(indexMutex_);
    std::string bytes;
    {
        CriticalSectionGuard guard(entryLock_);
        bytes.reserve(entries_.size() * kCacheRecordSize);
        uint8_t record[kCacheRecordSize];
        for (const auto& entry : entries_) {
            // Doomed entries are left out, so a page removed while in use vanishes from the index
            // at this save.
            if (entry->doomed) continue;
            SerializeCacheRecord(entry->rec, record);
            bytes.append(reinterpret_cast<const char*>(record), kCacheRecordSize);
        }
        if (drain) {
            // Drained entries still held elsewhere no longer count as listed.
            for (const auto& entry : entries_) entry->stored = 0;
            entries_.clear();
        }
    }
    CreateDirectories(folder_);
    return AtomicReplaceFile(indexPath_, bytes);
}

void WebCache::SaveIndex(bool drain) {
    // Bit 0x02 records whether the cache is below its size limit after expiry.
    SetFlagsCacheBit(0x02, CheckLimits() != 0);
    WriteIndex(drain);
}

void WebCache::PurgeTempFiles() {
    std::set<std::string> keep;
    {
        CriticalSectionGuard guard(entryLock_);
        for (const auto& entry : entries_) keep.insert(std::string(FieldText(entry->rec.pagePath)));
        // Paths being written are kept too, so a page arriving during the purge keeps its file.
        keep.insert(writingPaths_.begin(), writingPaths_.end());
    }
    for (const std::string& name : ListDirectory(folder_, "*.tmp")) {
        std::string path = folder_ + "/" + name;
        if (!keep.count(path)) ::unlink(path.c_str());
    }
}

void WebCache::Clear() {
    // The entry lock keeps every lookup and store out meanwhile, so "flags cache" bit 0x01 stays as it is:
    // a request that passed the relay uncached in between would put its connection's replies out of step.
    CriticalSectionGuard guard(entryLock_);
    CriticalSectionGuard clear(clearLock_);
    for (const auto& entry : entries_) {
        UnlinkPage(entry->rec.pagePath);
        entry->stored = 0;
    }
    entries_.clear();
}

// An entry counts as listed only with stored set and the same object in the list; a probe or a
// drained entry fails the first test.
bool WebCache::IsListedLocked(const WebCacheEntry* entry) const {
    if (!entry->stored) return false;
    for (const auto& e : entries_)
        if (e.get() == entry) return true;
    return false;
}

void WebCache::RemoveEntryLocked(const std::shared_ptr<WebCacheEntry>& entry, bool needIdle) {
    // In use, being written, or (with needIdle) while any request is in flight, the entry is only
    // doomed: lookups skip it, the index omits it, and a later CheckLimits removes it.
    if (entry->useCount > 0 || entry->beingWritten || (needIdle && !idle_)) {
        entry->doomed = 1;
        return;
    }
    UnlinkPage(entry->rec.pagePath);
    entry->stored = 0;
    entries_.remove(entry);
}

void WebCache::DoomEntry(const std::shared_ptr<WebCacheEntry>& entry) {
    CriticalSectionGuard guard(entryLock_);
    if (IsListedLocked(entry.get())) RemoveEntryLocked(entry, false);
}

int WebCache::CheckLimits() {
    const SYSTEMTIME now = GetSystemTime();
    // Without a valid clock nothing expires and 0 is returned, so bit 0x02 is cleared.
    if (!IsValidSystemTime(now)) return 0;
    const uint16_t flags = FlagsCache();
    // MaxDaysCache in seconds: e.g. 30 days gives 2592000.
    const int64_t maxAge = static_cast<int64_t>(settings_->MaxDaysCache) * 86400;
    uint64_t total = 0;
    CriticalSectionGuard guard(entryLock_);
    // Iterated over a copy because RemoveEntryLocked may erase from the list.
    std::vector<std::shared_ptr<WebCacheEntry>> all(entries_.begin(), entries_.end());
    for (const auto& entry : all) {
        if (!IsValidSystemTime(entry->rec.used) || entry->doomed ||
            ((flags & 0x10) && SecondsBetween(entry->rec.used, now) > maxAge)) {
            RemoveEntryLocked(entry, true);
            continue;
        }
        // Unknown sizes (-1) are not counted; others are summed as 32-bit values.
        if (entry->rec.expectedSize != -1) total += static_cast<uint32_t>(entry->rec.expectedSize);
    }
    // Compared in whole kilobytes: e.g. 1049600 bytes is 1025 KB, over a limit of 1024.
    if (total / 1024 <= settings_->KbytesCache) return 1;
    // With bit 0x08 a full cache is emptied at once when idle; otherwise the clear is left to
    // Housekeeping.
    if ((flags & 0x08) && idle_) {
        Clear();
        Log(TEXT_CACHE_EMPTIED_FULL);
        return 1;
    }
    if (flags & 0x08) clearRequested_ = true;
    Log(TEXT_CACHE_FULL);
    return 0;
}

void WebCache::Housekeeping() {
    {
        CriticalSectionGuard guard(entryLock_);
        if (clearRequested_) {
            // A requested clear waits until no request is in flight; each step until then logs
            // that it was postponed.
            if (idle_) {
                PurgeTempFiles();
                Clear();
                clearRequested_ = false;
                Log(TEXT_CACHE_EMPTIED);
            } else {
                Log(TEXT_CACHE_EMPTY_POSTPONED);
            }
        }
    }
    // Runs after the lock is released; CheckLimits and WriteIndex take it themselves.
    SaveIndex(false);
}

// --- State -----------------------------------------------------------------------------------------

size_t WebCache::EntryCount() const {
    CriticalSectionGuard guard(entryLock_);
    return entries_.size();
}

std::vector<CacheRecord> WebCache::Records() const {
    CriticalSectionGuard guard(entryLock_);
    std::vector<CacheRecord> out;
    for (const auto& entry : entries_) out.push_back(entry->rec);
    return out;
}

CacheRecord WebCache::SnapshotRecord(const WebCacheEntry& entry) const {
    CriticalSectionGuard guard(entryLock_);
    return entry.rec;
}

bool WebCache::IsIdle() const {
    CriticalSectionGuard guard(entryLock_);
    return idle_;
}

bool WebCache::ClearRequested() const {
    CriticalSectionGuard guard(entryLock_);
    return clearRequested_;
}

void WebCache::EnterInFlight() {
    CriticalSectionGuard guard(entryLock_);
    ++inFlight_;
    // The cache stays not idle while any request awaits its reply head, holding back clears and
    // idle-only removals.
    idle_ = false;
}

void WebCache::LeaveInFlight() {
    CriticalSectionGuard guard(entryLock_);
    // The count never goes below zero, so an extra leave only marks the cache idle.
    if (inFlight_ > 0) --inFlight_;
    if (inFlight_ == 0) idle_ = true;
}

void WebCache::ReleaseUseLocked(WebCacheEntry& entry) {
    if (entry.useCount > 0) --entry.useCount;
}

void WebCache::ReleaseTicket(CacheRequestTicket& ticket, bool validated) {
    // A ticket is released once; one without an entry is only marked.
    if (ticket.released || !ticket.entry) {
        ticket.released = true;
        return;
    }
    ticket.released = true;
    CriticalSectionGuard guard(entryLock_);
    WebCacheEntry& entry = *ticket.entry;
    if (ticket.kind == CacheRequestTicket::Kind::Refresh) {
        // A refresh ticket makes its entry eligible again and lowers its count of refreshes in
        // flight.
        entry.refreshEligible = 1;
        if (entry.refreshCount > 0) --entry.refreshCount;
    }
    if (validated) {
        SYSTEMTIME now = GetSystemTime();
        // A 304 renews the validated time that IsStale measures from.
        if (IsValidSystemTime(now)) entry.rec.validated = now;
    }
    if (ticket.holdsUse) {
        ticket.holdsUse = false;
        ReleaseUseLocked(entry);
    }
}

std::unique_ptr<ReplyFilter> WebCache::NewReplyFilter() {
    // The filter holds a shared pointer to this cache, so it keeps the cache alive after
    // DeleteCache.
    return std::make_unique<CacheReplyFilter>(shared_from_this());
}

// --- Request side ----------------------------------------------------------------------------------

std::shared_ptr<CacheRequestTicket> WebCache::MakeProbe(std::string_view request, std::string_view host, int port) {
    auto ticket = std::make_shared<CacheRequestTicket>();
    // HEAD is noted on every ticket so the reply side expects no body; only GET goes on to be
    // keyed.
    ticket->headRequest = request.size() >= 5 && EqualsNoCase(request.substr(0, 5), "HEAD ");
    if (request.size() < 4 || !EqualsNoCase(request.substr(0, 4), "GET ")) return ticket;
    size_t blank = request.find(' ', 4);
    if (blank == std::string_view::npos) return ticket;
    // The URL runs from after "GET " to the next space: e.g. "GET /a.html HTTP/1.0" gives
    // "/a.html".
    std::string_view url = request.substr(4, blank - 4);
    // A '?' makes the page an answer to a query; a line or host that would not fit its field whole would
    // let two pages share one key.
    if (url.empty() || url.find('?') != std::string_view::npos || 4 + url.size() > kCacheRequestLineMax)
        return ticket;
    // A host too long for its field or a port outside 1..65535 gives an uncacheable ticket.
    if (host.empty() || host.size() >= kCacheHostMax || port <= 0 || port > 65535) return ticket;
    const SYSTEMTIME now = GetSystemTime();
    if (!IsValidSystemTime(now)) return ticket;
    auto probe = std::make_shared<WebCacheEntry>();
    SetFieldText(probe->rec.host, host);
    probe->rec.port = port;
    SetFieldText(probe->rec.requestLine, "GET " + std::string(url));
    // All four times start at now; FindEntry copies the probe's used time onto a hit.
    probe->rec.modified = probe->rec.validated = probe->rec.used = probe->rec.refreshed = now;
    ticket->kind = CacheRequestTicket::Kind::Probe;
    ticket->entry = std::move(probe);
    ticket->privateRequest = RequestIsPrivate(request);
    return ticket;
}

std::shared_ptr<WebCacheEntry> WebCache::FindEntry(const WebCacheEntry& probe) {
    std::string_view host = FieldText(probe.rec.host);
    std::string_view line = FieldText(probe.rec.requestLine);
    CriticalSectionGuard guard(entryLock_);
    for (const auto& entry : entries_) {
        // Matching is exact on port and request line and case-insensitive on host; doomed entries
        // are skipped.
        if (entry->doomed || entry->rec.port != probe.rec.port || FieldText(entry->rec.requestLine) != line ||
            !EqualsNoCase(FieldText(entry->rec.host), host))
            continue;
        // A copy of known size with fewer bytes written and no writer left is broken: it is
        // removed and the request is fetched anew.
        if (entry->rec.expectedSize != -1 && entry->rec.expectedSize != entry->rec.bytesWritten &&
            !entry->beingWritten) {
            std::shared_ptr<WebCacheEntry> incomplete = entry;
            RemoveEntryLocked(incomplete, false);
            return nullptr;
        }
        // The hit count saturates at 0xFFFF.
        if (entry->rec.hitCount < 0xFFFF) ++entry->rec.hitCount;
        // An entry still being written gets no use count and no new used time; ApplyCache sends
        // such requests to the network.
        if (!entry->beingWritten) {
            entry->rec.used = probe.rec.used;
            ++entry->useCount;
        }
        return entry;
    }
    return nullptr;
}

bool WebCache::IsStale(const WebCacheEntry& entry) {
    const SYSTEMTIME now = GetSystemTime();
    if (!IsValidSystemTime(now)) return false;
    CriticalSectionGuard guard(entryLock_);
    // HoursCache in seconds: e.g. 24 hours is 86400; a copy validated longer ago than that is
    // stale.
    return SecondsBetween(entry.rec.validated, now) > static_cast<int64_t>(settings_->HoursCache) * 3600;
}

uint32_t WebCache::ApplyCache(const CacheSink& client, std::string& request, std::shared_ptr<CacheTicket>& ticket) {
    auto probe = std::dynamic_pointer_cast<CacheRequestTicket>(ticket);
    // Tickets that are not probes, such as uncacheable requests, pass through unchanged.
    if (!probe || probe->kind != CacheRequestTicket::Kind::Probe) return RF_FETCH;
    std::shared_ptr<WebCacheEntry> match = FindEntry(*probe->entry);
    if (!match) {
        // Conditional headers are dropped so the server answers with a full page rather than a
        // 304.
        DropConditionalHeaders(request);
        return RF_FETCH;
    }
    bool beingWritten;
    CacheRecord rec;
    {
        CriticalSectionGuard guard(entryLock_);
        beingWritten = match->beingWritten != 0;
        rec = match->rec;
    }
    if (beingWritten) {
        // Its reply is still arriving: this request goes to the server as it is, and its reply is not kept.
        auto plain = std::make_shared<CacheRequestTicket>();
        plain->headRequest = probe->headRequest;
        ticket = plain;
        return RF_FETCH;
    }
    const uint16_t flags = FlagsCache();
    // Revalidated always with bit 0x04, or with 0x40 once stale; the ticket keeps FindEntry's use
    // count until ReleaseTicket.
    if ((flags & 0x04) || ((flags & 0x40) && IsStale(*match))) {
        auto revalidate = std::make_shared<CacheRequestTicket>();
        revalidate->kind = CacheRequestTicket::Kind::Revalidate;
        revalidate->entry = match;
        revalidate->holdsUse = true;
        revalidate->privateRequest = probe->privateRequest;
        // If the header cannot be set to time A, any If-Modified-Since from the client is removed.
        if (!SetIfModifiedSince(request, rec.modified)) RemoveHeaderLine(request, "If-Modified-Since:");
        ticket = revalidate;
        return RF_REVALIDATE;
    }
    // A client If-Modified-Since not earlier than the copy's modified time gets a 304 instead of
    // the file.
    int result = AnswerNotModified(client, request, *match) ? CACHE_SENT : 0;
    if (!result) result = SendCachedFile(client, std::string(FieldText(rec.pagePath)), rec.expectedSize);
    {
        CriticalSectionGuard guard(entryLock_);
        // On this path the use count taken by FindEntry is given back here.
        ReleaseUseLocked(*match);
        // A page file that cannot be sent whole is of no use: the page is fetched and stored again.
        if (result == CACHE_NOT_SENT && IsListedLocked(match.get())) RemoveEntryLocked(match, false);
    }
    if (result == CACHE_SENT) return RF_FROM_CACHE;
    // Part of the page reached the client, so its connection must be closed.
    if (result == CACHE_BROKEN) return RF_FROM_CACHE | RF_CLOSE;
    DropConditionalHeaders(request);
    return RF_FETCH;
}

bool WebCache::AnswerNotModified(const CacheSink& client, std::string_view request, const WebCacheEntry& entry) {
    SYSTEMTIME since{};
    // Without a valid If-Modified-Since the caller sends the page instead.
    if (!HeaderTime(request, "If-Modified-Since:", &since) || !IsValidSystemTime(since)) return false;
    SYSTEMTIME modified, used;
    {
        CriticalSectionGuard guard(entryLock_);
        modified = entry.rec.modified;
        used = entry.rec.used;
    }
    // since must not be earlier than modified: e.g. modified at 10:00 and since 09:59 gives -60
    // seconds, so no 304.
    if (!IsValidSystemTime(modified) || SecondsBetween(modified, since) < 0) return false;
    char date[INTERNET_RFC1123_BUFSIZE + 1];
    if (!InternetTimeFromSystemTime(used, date, sizeof date)) return false;
    // The Date sent is the entry's used time, which FindEntry set to the probe's now.
    client(std::string("HTTP/1.0 304 Not Modified\r\nServer: Zorn\r\nDate: ") + date + "\r\n\r\n");
    return true;
}

int WebCache::SendCachedFile(const CacheSink& client, const std::string& path, int64_t expectedSize) {
    // Page files always have their stored Date line set to now.
    return SendPageFile(client, path, expectedSize, true);
}

}  // namespace kx
