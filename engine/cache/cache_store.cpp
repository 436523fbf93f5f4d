// Writing a server reply into a page file. A new page gets its entry at once (so a save meanwhile records
// it as incomplete); a fresh copy of a listed page is written beside the old file and put in place only
// when complete, so the old copy stays whole for the clients reading it.
#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "engine/cache/cache_headers.h"
#include "engine/cache/web_cache.h"
#include "platform/base/files.h"
#include "platform/base/nocase.h"
#include "platform/base/record.h"
#include "platform/inet/internet_time.h"

namespace kx {

std::unique_ptr<WebCache::StoreJob> WebCache::BeginStore(CacheRequestTicket& ticket, std::string_view head,
                                                         int64_t expected) {
    if (!ticket.entry || expected < 0 || expected > INT32_MAX) return nullptr;
    auto job = std::make_unique<StoreJob>();
    job->expected = expected;
    job->refresh = ticket.kind == CacheRequestTicket::Kind::Refresh;
    std::string path = GetTempFileName(folder_, "I");
    if (path.empty() || path.size() >= sizeof(CacheRecord::pagePath)) {
        if (!path.empty()) ::unlink(path.c_str());
        return nullptr;
    }
    SYSTEMTIME lastModified{};
    bool haveModified = HeaderTime(head, "Last-modified:", &lastModified) && IsValidSystemTime(lastModified);
    {
        CriticalSectionGuard guard(entryLock_);
        const CacheRecord& key = ticket.entry->rec;
        std::shared_ptr<WebCacheEntry> target;
        if (ticket.kind == CacheRequestTicket::Kind::Probe) {
            // A page stored meanwhile by another connection gets this fresher copy.
            for (const auto& entry : entries_) {
                if (!entry->doomed && entry->rec.port == key.port &&
                    FieldText(entry->rec.requestLine) == FieldText(key.requestLine) &&
                    EqualsNoCase(FieldText(entry->rec.host), FieldText(key.host))) {
                    target = entry;
                    break;
                }
            }
        } else if (IsListedLocked(ticket.entry.get()) && !ticket.entry->doomed) {
            target = ticket.entry;
        } else {
            target = nullptr;
            ::unlink(path.c_str());
            return nullptr;
        }
        if (target) {
            if (target->beingWritten) {
                ::unlink(path.c_str());
                return nullptr;
            }
            job->entry = target;
            job->renewal = true;
            job->modified = haveModified ? lastModified : GetSystemTime();
        } else {
            if (!(FlagsCache() & 0x02)) {
                ::unlink(path.c_str());
                return nullptr;
            }
            auto entry = std::make_shared<WebCacheEntry>();
            entry->rec = key;
            entry->rec.hitCount = 0;
            SetFieldText(entry->rec.pagePath, path);
            entry->rec.expectedSize = static_cast<int32_t>(expected);
            entry->rec.bytesWritten = 0;
            entry->rec.modified = haveModified ? lastModified : key.used;
            entry->stored = 1;
            entries_.push_back(entry);
            job->entry = entry;
        }
        job->entry->beingWritten = 1;
        ++job->entry->useCount;  // the store's own use, given back when it ends
        writingPaths_.insert(path);
    }
    job->path = path;
    job->fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (job->fd < 0) job->failed = true;
    return job;
}

void WebCache::WriteChunk(StoreJob& job, std::string_view bytes) {
    if (job.failed || bytes.empty()) return;
    if (job.written + static_cast<int64_t>(bytes.size()) > job.expected) {
        job.failed = true;  // more than the reply announced: the framing is not what it said
        return;
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(job.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            job.failed = true;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
        job.written += n;
    }
    if (!job.renewal) {
        CriticalSectionGuard guard(entryLock_);
        job.entry->rec.bytesWritten = static_cast<int32_t>(job.written);
    }
}

void WebCache::FinishStore(StoreJob& job) {
    if (job.fd >= 0) {
        ::close(job.fd);
        job.fd = -1;
    }
    const bool complete = !job.failed && job.written == job.expected;
    CriticalSectionGuard guard(entryLock_);
    writingPaths_.erase(job.path);
    WebCacheEntry& entry = *job.entry;
    entry.beingWritten = 0;
    ReleaseUseLocked(entry);
    const bool listed = IsListedLocked(&entry) && !entry.doomed;
    if (complete && listed) {
        if (job.renewal) {
            std::string old(FieldText(entry.rec.pagePath));
            SetFieldText(entry.rec.pagePath, job.path);
            entry.rec.expectedSize = static_cast<int32_t>(job.expected);
            entry.rec.bytesWritten = static_cast<int32_t>(job.written);
            entry.rec.modified = job.modified;
            // A fresh copy from the server is as good as a validation.
            SYSTEMTIME now = GetSystemTime();
            if (IsValidSystemTime(now)) entry.rec.validated = now;
            if (job.refresh) entry.rec.hitCount = 0;
            if (!old.empty() && old != job.path) ::unlink(old.c_str());
        }
        return;
    }
    ::unlink(job.path.c_str());
    if (!job.renewal && listed) {
        std::shared_ptr<WebCacheEntry> self = job.entry;
        RemoveEntryLocked(self, false);
    }
}

}  // namespace kx
