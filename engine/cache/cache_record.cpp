/*
 * Converts index records between their 644-byte little-endian stored form and CacheRecord field by
 * field at the struct's own offsets, so the bytes depend on neither the host's byte order nor its
 * struct layout. ParseCacheIndex cuts an index file's bytes into records, and the two time helpers
 * compare record times.
 */
#include "engine/cache/cache_record.h"

#include <cstring>

#include "platform/base/record.h"

namespace kx {

namespace {

// The eight 16-bit fields go out as 16 bytes in declaration order, year first, and GetTime reads
// them back in that same order.
void PutTime(uint8_t* out, size_t off, const SYSTEMTIME& t) {
    const uint16_t f[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    for (size_t i = 0; i < 8; ++i) PutU16LE(out, off + 2 * i, f[i]);
}

SYSTEMTIME GetTime(const uint8_t* in, size_t off) {
    SYSTEMTIME t;
    t.wYear = GetU16LE(in, off);
    t.wMonth = GetU16LE(in, off + 2);
    t.wDayOfWeek = GetU16LE(in, off + 4);
    t.wDay = GetU16LE(in, off + 6);
    t.wHour = GetU16LE(in, off + 8);
    t.wMinute = GetU16LE(in, off + 10);
    t.wSecond = GetU16LE(in, off + 12);
    t.wMilliseconds = GetU16LE(in, off + 14);
    return t;
}

}  // namespace

void SerializeCacheRecord(const CacheRecord& rec, uint8_t out[kCacheRecordSize]) {
    // Zeroing first means that any byte not written below stays zero.
    std::memset(out, 0, kCacheRecordSize);
    // Only kCacheHostMax characters plus a terminator are stored, not the whole 104-byte array.
    SetFieldText(out + offsetof(CacheRecord, host), kCacheHostMax + 1, FieldText(rec.host));
    PutI32LE(out, offsetof(CacheRecord, port), rec.port);
    SetFieldText(out + offsetof(CacheRecord, requestLine), sizeof rec.requestLine, FieldText(rec.requestLine));
    SetFieldText(out + offsetof(CacheRecord, pagePath), sizeof rec.pagePath, FieldText(rec.pagePath));
    // The zero byte is written as 0 whatever rec holds; ParseCacheRecord likewise sets it rather
    // than reading it.
    PutU8(out, offsetof(CacheRecord, zero), 0);
    PutU16LE(out, offsetof(CacheRecord, hitCount), rec.hitCount);
    PutTime(out, offsetof(CacheRecord, modified), rec.modified);
    PutTime(out, offsetof(CacheRecord, validated), rec.validated);
    PutTime(out, offsetof(CacheRecord, used), rec.used);
    PutTime(out, offsetof(CacheRecord, refreshed), rec.refreshed);
    PutI32LE(out, offsetof(CacheRecord, expectedSize), rec.expectedSize);
    PutI32LE(out, offsetof(CacheRecord, bytesWritten), rec.bytesWritten);
}

CacheRecord ParseCacheRecord(const uint8_t in[kCacheRecordSize]) {
    CacheRecord rec{};
    std::memcpy(rec.host, in + offsetof(CacheRecord, host), sizeof rec.host);
    // At most 100 characters: whatever follows them is not part of the name.
    rec.host[kCacheHostMax] = '\0';
    TerminateField(rec.host);
    rec.port = GetI32LE(in, offsetof(CacheRecord, port));
    // Both remaining text fields are copied whole and then terminated inside their arrays, so an
    // unterminated field on disk cannot run past its array.
    std::memcpy(rec.requestLine, in + offsetof(CacheRecord, requestLine), sizeof rec.requestLine);
    TerminateField(rec.requestLine);
    std::memcpy(rec.pagePath, in + offsetof(CacheRecord, pagePath), sizeof rec.pagePath);
    TerminateField(rec.pagePath);
    rec.zero = 0;
    rec.hitCount = GetU16LE(in, offsetof(CacheRecord, hitCount));
    rec.modified = GetTime(in, offsetof(CacheRecord, modified));
    rec.validated = GetTime(in, offsetof(CacheRecord, validated));
    rec.used = GetTime(in, offsetof(CacheRecord, used));
    rec.refreshed = GetTime(in, offsetof(CacheRecord, refreshed));
    rec.expectedSize = GetI32LE(in, offsetof(CacheRecord, expectedSize));
    rec.bytesWritten = GetI32LE(in, offsetof(CacheRecord, bytesWritten));
    return rec;
}

std::vector<CacheRecord> ParseCacheIndex(std::string_view bytes) {
    std::vector<CacheRecord> out;
    // For example, 1300 bytes reserve room for 2 records; the loop stops once fewer than 644 bytes
    // remain, here after 1288, and the last 12 bytes are ignored.
    out.reserve(bytes.size() / kCacheRecordSize);
    for (size_t pos = 0; pos + kCacheRecordSize <= bytes.size(); pos += kCacheRecordSize)
        out.push_back(ParseCacheRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + pos));
    return out;
}

int64_t SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    // Both times are converted and subtracted as signed 64-bit values, so a b earlier than a gives
    // a negative count.
    return static_cast<int64_t>(FromSystemTimeUtc(b)) - static_cast<int64_t>(FromSystemTimeUtc(a));
}

// The structs are compared byte by byte, so they are equal only when all eight fields match, day
// of week and milliseconds included.
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace kx
