// One record of the web cache index "Cache\database.db": 644 bytes, little-endian, records back to back
// with no header. Times are UTC SYSTEMTIME values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"

namespace kx {

constexpr size_t kCacheRecordSize = 644;
constexpr size_t kCacheHostMax = 100;         // characters of the server host name
constexpr size_t kCacheRequestLineMax = 200;  // characters of "GET " plus the URL

struct CacheRecord {
    char host[104];          // server host name, NUL-terminated
    int32_t port;
    char requestLine[201];   // "GET " + URL, no version
    char pagePath[260];      // full path of the page file; empty = no file
    uint8_t zero;
    uint16_t hitCount;
    SYSTEMTIME modified;     // time A: the server's Last-modified, else the time of the fetch
    SYSTEMTIME validated;    // time B
    SYSTEMTIME used;         // time C
    SYSTEMTIME refreshed;    // time D: last passed over by the refresh pass
    int32_t expectedSize;    // Content-Length plus the header length; -1 = unknown
    int32_t bytesWritten;    // bytes written to the page file
};
static_assert(sizeof(CacheRecord) == kCacheRecordSize);
static_assert(offsetof(CacheRecord, port) == 104 && offsetof(CacheRecord, requestLine) == 108);
static_assert(offsetof(CacheRecord, pagePath) == 309 && offsetof(CacheRecord, zero) == 569);
static_assert(offsetof(CacheRecord, hitCount) == 570 && offsetof(CacheRecord, modified) == 572);
static_assert(offsetof(CacheRecord, validated) == 588 && offsetof(CacheRecord, used) == 604);
static_assert(offsetof(CacheRecord, refreshed) == 620 && offsetof(CacheRecord, expectedSize) == 636);
static_assert(offsetof(CacheRecord, bytesWritten) == 640);

// The stored bytes of a record (whatever the host's byte order).
void SerializeCacheRecord(const CacheRecord& rec, uint8_t out[kCacheRecordSize]);
// A record from its stored bytes; text fields come back terminated within their arrays.
CacheRecord ParseCacheRecord(const uint8_t in[kCacheRecordSize]);

// Every whole record of an index file's bytes, in order (a short tail is ignored, as a short read ends a
// load).
std::vector<CacheRecord> ParseCacheIndex(std::string_view bytes);

// Seconds from a to b (b - a), milliseconds ignored.
int64_t SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b);
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b);

}  // namespace kx
