// The web cache: copies of pages fetched through the HTTP proxy rows, kept in the folder "Cache" with
// the index "database.db" (644-byte records) and one "I*.tmp" file per page holding the server's reply
// exactly as received. Later requests for a page are answered from disk, stale copies are revalidated
// with a conditional request, and the refresh pass renews popular pages in the background.
//
// Settings obeyed: "flags cache" (0x01 on, 0x02 below the size limit, 0x04 always revalidate, 0x08 empty
// when full, 0x10 expire unused pages, 0x20 refresh pass, 0x40 revalidate after "hours cache"), "hours
// cache", "max days cache", "Kbytes cache" and "MaxSocket AutoRefresh".
//
// Locks: the entry lock guards the list, every entry's fields, the in-flight count and the idle and
// clear-requested flags; the clear lock is taken inside it by Clear; the refresh lock serialises refresh
// passes. Relay locks (a connection's queue lock) are always taken before the entry lock, and nothing
// here calls into the relay while holding the entry lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/page_file_sender.h"
#include "engine/cache/web_cache_entry.h"
#include "engine/core/settings.h"
#include "engine/relay/relay_hooks.h"
#include "platform/sync/critical_section.h"

namespace kx {

// Opens the connections of the refresh pass.
class RefreshConnector {
public:
    virtual ~RefreshConnector() = default;
    // Connects to host:port and sends request there; the reply comes back through a reply filter of this
    // cache carrying ticket. False when no connection could be made (nothing was sent).
    virtual bool SendRefresh(const std::string& host, int port, std::string request,
                             std::shared_ptr<CacheRequestTicket> ticket) = 0;
    // Closes every refresh connection still open (the line is hung up).
    virtual void CloseAll() = 0;
};

struct WebCacheServices {
    // A line for the event log (shown in the console).
    std::function<void(const std::string&)> logEvent;
    RefreshConnector* connector = nullptr;
};

class CacheReplyFilter;

class WebCache : public std::enable_shared_from_this<WebCache> {
public:
    // folder: the "Cache" folder. With "flags cache" bit 0x01: OpenCacheFolder, then SaveIndex without
    // draining.
    WebCache(EngineSettings* settings, std::string folder, WebCacheServices services);
    ~WebCache();
    WebCache(const WebCache&) = delete;
    WebCache& operator=(const WebCache&) = delete;

    // The draining save (once, with bit 0x01 set): writes the index and empties the list. Entries still in
    // use stay alive with their users.
    void Shutdown();

    // --- Folder and index.
    // Makes the folder, loads the index and, when it loaded, purges orphan page files; result = loaded.
    bool OpenCacheFolder();
    // Appends the index's records to the list; false when there is no index. Records that cannot be
    // served (a page file that is missing, outside the folder or not of the recorded size, a request that
    // is no GET) are dropped.
    bool LoadIndex();
    // Replaces the index atomically with every entry that is not doomed, in list order; with drain the list
    // is emptied. False when the index could not be written (the old one stays).
    bool WriteIndex(bool drain);
    // CheckLimits, "flags cache" bit 0x02 set to its result, then WriteIndex.
    void SaveIndex(bool drain);
    // Deletes every "*.tmp" in the folder that is no entry's page file (and not being written).
    void PurgeTempFiles();
    // Empties the list and deletes the page files; the index follows at the next save.
    void Clear();
    // Expiry and size check; 1 = below the limit (or emptied), 0 = over it.
    int CheckLimits();
    // The five-minute step: a requested clear once idle, then SaveIndex. (The caller asks for the
    // refresh pass on a permanent line.)
    void Housekeeping();

    // --- Request side.
    // A ticket for an HTTP request head bound for host:port: a probe for a GET the cache can key, else an
    // uncacheable ticket (so the reply side stays in step with every request on the connection). Null
    // when the head is not an HTTP request at all.
    std::shared_ptr<CacheRequestTicket> MakeProbe(std::string_view request, std::string_view host, int port);
    // The entry answering probe (host without case, port and request line exactly), with its hit count
    // raised and, unless it is being written, its time C set to the probe's and its use count raised. An
    // incomplete entry it meets is removed and no entry is returned.
    std::shared_ptr<WebCacheEntry> FindEntry(const WebCacheEntry& probe);
    bool IsStale(const WebCacheEntry& entry);
    // The cache's rules for a keyed request: answers it from disk (RF_FROM_CACHE), or edits it for a
    // revalidation (RF_REVALIDATE) or for the network (RF_FETCH). ticket is replaced by what the reply side
    // must know.
    uint32_t ApplyCache(const CacheSink& client, std::string& request, std::shared_ptr<CacheTicket>& ticket);
    // "HTTP/1.0 304 Not Modified" when the request's If-Modified-Since is not earlier than time A.
    bool AnswerNotModified(const CacheSink& client, std::string_view request, const WebCacheEntry& entry);
    // Sends a page file (its Date line set to now). expectedSize >= 0: a file of another size is not sent.
    int SendCachedFile(const CacheSink& client, const std::string& path, int64_t expectedSize = -1);

    // --- Reply side: one filter per outbound connection.
    std::unique_ptr<ReplyFilter> NewReplyFilter();

    // --- Refresh pass (on the refresh thread, thread message 1129); 1 when it ran.
    int RefreshPass();
    // The request text of a refresh of entry (its line, our headers, If-Modified-Since time A).
    static std::string RefreshRequestText(const CacheRecord& rec);
    // Stops a pass between two connections (shutdown).
    void AbortRefresh() { abortRefresh_.store(true); }
    void CloseRefreshConnections();

    // --- State.
    EngineSettings* Settings() const { return settings_; }
    uint16_t FlagsCache() const;
    const std::string& Folder() const { return folder_; }
    const std::string& IndexPath() const { return indexPath_; }
    size_t EntryCount() const;
    std::vector<CacheRecord> Records() const;
    // A copy of an entry's record taken under the entry lock.
    CacheRecord SnapshotRecord(const WebCacheEntry& entry) const;
    bool IsIdle() const;
    bool ClearRequested() const;
    unsigned RefreshPassCount() const { return passCounter_.load(); }

private:
    friend class CacheReplyFilter;

    struct StoreJob {
        std::shared_ptr<WebCacheEntry> entry;
        bool renewal = false;  // a fresh copy of a listed entry, put in place when complete
        bool refresh = false;
        std::string path;
        int fd = -1;
        int64_t expected = 0;
        int64_t written = 0;
        SYSTEMTIME modified{};
        bool failed = false;
    };

    void SetFlagsCacheBit(uint16_t bit, bool on);
    void Log(int textId);
    // Removes an entry: its file and list place when nobody uses it, else it is doomed. Entry lock held.
    void RemoveEntryLocked(const std::shared_ptr<WebCacheEntry>& entry, bool needIdle);
    bool IsListedLocked(const WebCacheEntry* entry) const;
    void ReleaseUseLocked(WebCacheEntry& entry);
    // The reply to ticket's request was handled (once): a refresh is no longer in flight, a use is given
    // back; validated (a 304 confirmed the copy) renews time B.
    void ReleaseTicket(CacheRequestTicket& ticket, bool validated = false);
    void EnterInFlight();
    void LeaveInFlight();
    void DoomEntry(const std::shared_ptr<WebCacheEntry>& entry);

    // Storing a reply (cache_store.cpp).
    std::unique_ptr<StoreJob> BeginStore(CacheRequestTicket& ticket, std::string_view head, int64_t expected);
    void WriteChunk(StoreJob& job, std::string_view bytes);
    void FinishStore(StoreJob& job);

    EngineSettings* settings_;
    std::string folder_;
    std::string indexPath_;
    WebCacheServices services_;

    mutable CriticalSection entryLock_;
    CriticalSection clearLock_;
    std::mutex refreshLock_;
    std::mutex indexMutex_;  // one index write or purge at a time

    std::list<std::shared_ptr<WebCacheEntry>> entries_;
    std::set<std::string> writingPaths_;  // page files being written (never purged)
    int inFlight_ = 0;                    // requests sent whose reply head has not been taken
    bool idle_ = true;
    bool clearRequested_ = false;
    bool shutDown_ = false;

    SYSTEMTIME lastPass_{};
    std::atomic<unsigned> passCounter_{0};
    std::atomic<bool> passRunning_{false};
    std::atomic<bool> abortRefresh_{false};
};

}  // namespace kx
