// The cache index: the 644-byte record byte for byte, and which stored records a load keeps.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/cache/cache_index.h"
#include "engine/cache/cache_record.h"
#include "platform/base/record.h"

namespace kx {
namespace {

// Leaves day of week at 0 and fills the other fields in the order the record stores them.
SYSTEMTIME Time(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint16_t ms = 0) {
    return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

// Builds a record that passes every load check when its file exists with the given size: a host, a
// nonzero port, a GET line without version, a page path inside folder, and expectedSize equal to
// bytesWritten.
CacheRecord Sample(const std::string& folder, const std::string& name = "I1A2B.tmp", int32_t size = 120) {
    CacheRecord rec{};
    SetFieldText(rec.host, "www.example.org");
    rec.port = 8080;
    SetFieldText(rec.requestLine, "GET /index.html");
    SetFieldText(rec.pagePath, folder + "/" + name);
    // 0x0203 gives the two bytes different values, so the little-endian order at offset 570 is
    // checked.
    rec.hitCount = 0x0203;
    // Every time field gets distinct values down to the milliseconds, so each one can be found at
    // its own offset.
    rec.modified = Time(2001, 2, 3, 4, 5, 6, 7);
    rec.validated = Time(2002, 3, 4, 5, 6, 7, 8);
    rec.used = Time(2003, 4, 5, 6, 7, 8, 9);
    rec.refreshed = Time(2004, 5, 6, 7, 8, 9, 10);
    rec.expectedSize = size;
    rec.bytesWritten = size;
    return rec;
}

// Serialises into a fixed kCacheRecordSize buffer and returns the bytes as a string for exact
// comparison.
std::string Bytes(const CacheRecord& rec) {
    uint8_t out[kCacheRecordSize];
    SerializeCacheRecord(rec, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

TEST(CacheRecord, StoredBytesAtTheirOffsets) {
    std::string b = Bytes(Sample("/h/Cache"));
    // Layout checked below: host from 0 with the port at 104, request line from 108, page path
    // from 309 with byte 569 zero, hit count at 570, four 16-byte times at 572, 588, 604 and 620,
    // then expectedSize at 636 and bytesWritten at 640.
    ASSERT_EQ(b.size(), 644u);
    EXPECT_EQ(std::string(b.data(), 15), "www.example.org");
    EXPECT_EQ(b[15], '\0');
    EXPECT_EQ(GetI32LE(b.data(), 104), 8080);
    EXPECT_EQ(std::string(b.data() + 108), "GET /index.html");
    EXPECT_EQ(std::string(b.data() + 309), "/h/Cache/I1A2B.tmp");
    EXPECT_EQ(b[569], '\0');
    EXPECT_EQ(GetU16LE(b.data(), 570), 0x0203);
    // Time A: year, month, day of week, day, hour, minute, second, milliseconds.
    EXPECT_EQ(GetU16LE(b.data(), 572), 2001);
    EXPECT_EQ(GetU16LE(b.data(), 574), 2);
    EXPECT_EQ(GetU16LE(b.data(), 578), 3);
    EXPECT_EQ(GetU16LE(b.data(), 586), 7);
    EXPECT_EQ(GetU16LE(b.data(), 588), 2002);
    EXPECT_EQ(GetU16LE(b.data(), 604), 2003);
    EXPECT_EQ(GetU16LE(b.data(), 620), 2004);
    // 634 is 620 + 14, the milliseconds of the fourth time, which Sample sets to 10.
    EXPECT_EQ(GetU16LE(b.data(), 634), 10);
    EXPECT_EQ(GetI32LE(b.data(), 636), 120);
    EXPECT_EQ(GetI32LE(b.data(), 640), 120);
    // Nothing but the texts' own bytes: the rest of each text field is zero.
    for (size_t i = 16; i < 104; ++i) EXPECT_EQ(b[i], '\0') << i;

    CacheRecord back = ParseCacheRecord(reinterpret_cast<const uint8_t*>(b.data()));
    // Parsing and then serialising again must give back the same 644 bytes.
    EXPECT_EQ(Bytes(back), b);
    CacheRecord unknown = Sample("/h");
    unknown.expectedSize = -1;
    // An unknown size of -1 is stored as is, as a signed little-endian value.
    EXPECT_EQ(GetI32LE(Bytes(unknown).data(), 636), -1);
}

TEST(CacheRecord, UnterminatedTextsReadBackBounded) {
    std::string b(644, 'A');
    // With no terminating zero anywhere, the texts are cut at 100, 200 and 259 characters instead
    // of running into the next field.
    CacheRecord rec = ParseCacheRecord(reinterpret_cast<const uint8_t*>(b.data()));
    EXPECT_EQ(FieldText(rec.host).size(), 100u);
    EXPECT_EQ(FieldText(rec.requestLine).size(), 200u);
    EXPECT_EQ(FieldText(rec.pagePath).size(), 259u);
    // The zero member reads as 0 even though every source byte is 'A'.
    EXPECT_EQ(rec.zero, 0);
}

TEST(CacheRecord, IndexOfWholeRecordsOnly) {
    std::string two = Bytes(Sample("/a")) + Bytes(Sample("/b"));
    // Only whole 644-byte records count. A trailing remainder is ignored, and 643 bytes or an
    // empty string give no records.
    EXPECT_EQ(ParseCacheIndex(two).size(), 2u);
    EXPECT_EQ(ParseCacheIndex(two + "short tail").size(), 2u);
    EXPECT_EQ(ParseCacheIndex(two.substr(0, 643)).size(), 0u);
    EXPECT_EQ(ParseCacheIndex("").size(), 0u);
}

TEST(CacheIndex, LoadKeepsOnlyServablePages) {
    const std::string folder = "/home/kx/Cache";
    std::map<std::string, int64_t> files = {{folder + "/I1.tmp", 120}, {folder + "/I2.tmp", 120},
                                            {folder + "/I3.tmp", 50},  {folder + "/I4.tmp", 120},
                                            {folder + "/I5.tmp", 120}, {folder + "/I6.tmp", 120}};
    // Stands in for the file system: a known path gives its size, and any other path gives -1, as
    // a missing file would.
    FileSizeFn size = [&](const std::string& path) {
        auto it = files.find(path);
        return it == files.end() ? int64_t{-1} : it->second;
    };
    struct Case {
        const char* what;
        CacheRecord rec;
        bool kept;
    };
    // Copies the sample for name and lets the case change one field before the record is checked.
    auto with = [&](const char* name, auto edit) {
        CacheRecord r = Sample(folder, name);
        edit(r);
        return r;
    };
    // Each case but the second differs from a whole page in one respect. I5.tmp exists at the
    // recorded size, so only the edited field can cause a drop.
    std::vector<Case> cases = {
        {"a whole page", Sample(folder, "I1.tmp"), true},
        {"a page from a folder that moved", with("I2.tmp", [](CacheRecord& r) { SetFieldText(r.pagePath, "C:\\Old\\Cache\\I2.tmp"); }), true},
        {"a file shorter than recorded", Sample(folder, "I3.tmp"), false},
        {"an incomplete store", with("I4.tmp", [](CacheRecord& r) { r.bytesWritten = 60; }), false},
        {"no file", Sample(folder, "I9.tmp"), false},
        {"a name that is no page file", with("I5.tmp", [](CacheRecord& r) { SetFieldText(r.pagePath, "/etc/passwd"); }), false},
        {"a path that leaves the folder", with("I5.tmp", [&](CacheRecord& r) { SetFieldText(r.pagePath, folder + "/../I5.tmp/.."); }), false},
        {"not a GET", with("I5.tmp", [](CacheRecord& r) { SetFieldText(r.requestLine, "POST /x"); }), false},
        {"a request line with a version", with("I5.tmp", [](CacheRecord& r) { SetFieldText(r.requestLine, "GET /x HTTP/1.0"); }), false},
        {"no host", with("I5.tmp", [](CacheRecord& r) { SetFieldText(r.host, ""); }), false},
        {"port 0", with("I5.tmp", [](CacheRecord& r) { r.port = 0; }), false},
        {"port 70000", with("I5.tmp", [](CacheRecord& r) { r.port = 70000; }), false},
        {"negative sizes", with("I5.tmp", [](CacheRecord& r) { r.expectedSize = r.bytesWritten = -5; }), false},
    };
    for (Case& c : cases) {
        CacheRecord rec = c.rec;
        // CheckLoadedRecord takes the record by reference. A kept record from another folder comes
        // back with its page path rewritten.
        EXPECT_EQ(CheckLoadedRecord(rec, folder, size), c.kept) << c.what;
        // rfind with position 0 is a starts-with test: every kept record must point into folder,
        // at a file whose name starts with "I".
        if (c.kept) EXPECT_EQ(std::string(FieldText(rec.pagePath)).rfind(folder + "/I", 0), 0u) << c.what;
    }
}

TEST(CacheIndex, LoadDropsASecondRecordOfOnePageOrFile) {
    const std::string folder = "/c";
    // Every file appears to exist at 120 bytes, so only the duplicate rules decide what is kept.
    FileSizeFn size = [](const std::string&) { return int64_t{120}; };
    CacheRecord a = Sample(folder, "I1.tmp");
    CacheRecord sameKey = Sample(folder, "I2.tmp");
    // Same host in another case, with the same request line and port, is the same page key, so
    // this second record is dropped.
    SetFieldText(sameKey.host, "WWW.EXAMPLE.ORG");
    CacheRecord sameFile = Sample(folder, "I1.tmp");
    // A different request line but the same page file as a, so this record is dropped too.
    SetFieldText(sameFile.requestLine, "GET /other");
    CacheRecord other = Sample(folder, "I3.tmp");
    SetFieldText(other.requestLine, "GET /Index.html");  // the line is compared exactly
    std::string bytes = Bytes(a) + Bytes(sameKey) + Bytes(sameFile) + Bytes(other);
    std::vector<CacheRecord> loaded = LoadCacheIndex(bytes, folder, size);
    // The first record of each page and each file wins, and the survivors keep their order from
    // the index.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(FieldText(loaded[0].pagePath), "/c/I1.tmp");
    EXPECT_EQ(FieldText(loaded[1].pagePath), "/c/I3.tmp");
}

}  // namespace
}  // namespace kx
