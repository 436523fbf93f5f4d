// The message file format read from hand-made bytes: every reader's rule of success, file names, and the
// writer's bytes checked against a layout built independently here.
#include "mail/store/msg_file.h"

#include <gtest/gtest.h>

#include "mail/tests/support/mail_test_support.h"

using namespace kx::mail;
using kx::mailtest::le32;
using kx::mailtest::msgHeader;
using kx::mailtest::record;
using kx::mailtest::wordRecord;

namespace {

// Every reader call passes this id; a header carrying any other id, as in the "wrong id" case,
// makes every reader fail.
constexpr uint32_t kId = 42;

// Builds the reference file: a header with size 14, which equals the summed lengths of the three
// text records (12 + 0 + 2), then one record each of types 204, 205, 200 and 201, two of 202 and
// three of 203.
std::string Valid() {
    return msgHeader(kId, 14) + wordRecord(204, 0x21) + wordRecord(205, 1000) + record(200, "helo.host") +
           record(201, "<a@b>") + record(202, "<c@d>") + record(202, "<e@f>") + record(203, "Subject: x\r\n") +
           record(203, "") + record(203, "\r\n");
}

// Expected outcome per reader: a success flag for the size, flags and date readers, each with the
// value to check only on success, and the success of the whole read.
struct Expect {
    bool size;
    uint32_t sizeValue;
    bool flags;
    uint32_t flagsValue;
    bool date;
    uint32_t dateValue;
    bool whole;
};

// The cases show the rules. The size reader succeeds only when the header size equals the summed
// text lengths (99 against 14 fails). A missing flags or date record reads as 0, type 206 is
// skipped and the first flags record wins. A flags or date record not 4 bytes long fails that
// reader and the whole read but not the other reader. A malformed or overlong record fails every
// reader that has not yet found its value.
TEST(MsgFileReaders, HandMadeFiles) {
    const std::string valid = Valid();
    struct Case {
        const char* what;
        std::string bytes;
        Expect e;
    } cases[] = {
        {"valid", valid, {true, 14, true, 0x21, true, 1000, true}},
        {"bad magic", le32(1234322) + valid.substr(4), {false, 0, false, 0, false, 0, false}},
        {"wrong id", msgHeader(43, 13) + valid.substr(12), {false, 0, false, 0, false, 0, false}},
        {"header only", msgHeader(kId, 0), {true, 0, true, 0, true, 0, true}},
        {"short header", msgHeader(kId, 0).substr(0, 11), {false, 0, false, 0, false, 0, false}},
        {"empty file", "", {false, 0, false, 0, false, 0, false}},
        {"size mismatch: whole read still works", msgHeader(kId, 99) + valid.substr(12),
         {false, 0, true, 0x21, true, 1000, true}},
        {"no text record", msgHeader(kId, 0) + wordRecord(204, 1) + record(201, "s"),
         {true, 0, true, 1, true, 0, true}},
        {"unknown type skipped", msgHeader(kId, 2) + record(206, "0123456789") + record(203, "ab") + wordRecord(205, 7),
         {true, 2, true, 0, true, 7, true}},
        {"record past the end", valid + le32(1234321) + le32(203) + le32(100) + "short",
         {false, 0, true, 0x21, true, 1000, false}},
        {"truncated record header", valid + le32(1234321) + le32(203),
         {false, 0, true, 0x21, true, 1000, false}},
        {"bad record magic before flags", msgHeader(kId, 0) + le32(7) + le32(204) + le32(4) + le32(1),
         {false, 0, false, 0, false, 0, false}},
        {"flags of length 3", msgHeader(kId, 0) + record(204, "abc") + wordRecord(205, 9),
         {true, 0, false, 0, true, 9, false}},
        {"date of length 5", msgHeader(kId, 0) + wordRecord(204, 2) + record(205, "abcde"),
         {true, 0, true, 2, false, 0, false}},
        {"second flags record ignored", msgHeader(kId, 0) + wordRecord(204, 3) + wordRecord(204, 9),
         {true, 0, true, 3, true, 0, true}},
        {"length near 4 GB", msgHeader(kId, 0) + le32(1234321) + le32(203) + le32(0xFFFFFFFF),
         {false, 0, false, 0, false, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryMsgSource src(c.bytes);
        // Seeded with 77 so that a reader reporting success without writing its output shows up in
        // the value checks.
        uint32_t size = 77, flags = 77, date = 77;
        EXPECT_EQ(MsgSizeCheck(src, kId, &size), c.e.size);
        if (c.e.size) {
            EXPECT_EQ(size, c.e.sizeValue);
        }
        EXPECT_EQ(MsgReadFlags(src, kId, &flags), c.e.flags);
        if (c.e.flags) {
            EXPECT_EQ(flags, c.e.flagsValue);
        }
        EXPECT_EQ(MsgReadDate(src, kId, &date), c.e.date);
        if (c.e.date) {
            EXPECT_EQ(date, c.e.dateValue);
        }
        MsgContent content;
        EXPECT_EQ(MsgReadWhole(src, kId, content), c.e.whole);
        // A failed whole read must leave no partially collected lines behind.
        if (!c.e.whole) {
            EXPECT_TRUE(content.lines.empty());
        }

        // The table load's one-pass reader agrees with the two separate readers.
        bool sizeOk, flagsOk;
        // These are not initialised, so the checks below require the combined reader to store 0 in
        // any output it fails to read.
        uint32_t s2, f2;
        MsgSizeAndFlags(src, kId, &sizeOk, &s2, &flagsOk, &f2);
        EXPECT_EQ(sizeOk, c.e.size);
        EXPECT_EQ(flagsOk, c.e.flags);
        EXPECT_EQ(s2, c.e.size ? c.e.sizeValue : 0u);
        EXPECT_EQ(f2, c.e.flags ? c.e.flagsValue : 0u);
    }
}

// The whole read returns each field in record order, with recipients and text lines as separate
// entries and line ends kept.
TEST(MsgFileReaders, WholeReadFields) {
    std::string bytes = Valid();
    MemoryMsgSource src(bytes);
    MsgContent c;
    ASSERT_TRUE(MsgReadWhole(src, kId, c));
    EXPECT_EQ(c.host, "helo.host");
    EXPECT_EQ(c.sender, "<a@b>");
    EXPECT_EQ(c.recipients, (std::vector<std::string>{"<c@d>", "<e@f>"}));
    EXPECT_EQ(c.lines, (std::vector<std::string>{"Subject: x\r\n", "", "\r\n"}));
    EXPECT_EQ(c.flags, 0x21u);
    EXPECT_EQ(c.date, 1000u);

    // The header-line reader returns its lines without their trailing CRLF.
    std::vector<std::string> header;
    ASSERT_TRUE(MsgReadHeaderLines(src, kId, header));
    EXPECT_EQ(header, (std::vector<std::string>{"Subject: x"}));  // the empty record ends the header
}

// The writer emits the header, flags, date, host, sender, each recipient and each line in that
// order; the header size 17 is the text length 9 + 2 + 6.
TEST(MsgFileWriter, BytesFollowTheLayout) {
    std::vector<std::string> rcpts = {"<r1@x>", "<r2@y>"};
    std::vector<std::string> lines = {"From: a\r\n", "\r\n", "body\r\n"};
    std::string expected = msgHeader(7, 17) + wordRecord(204, 0x20) + wordRecord(205, 123456) + record(200, "h") +
                           record(201, "<s@x>") + record(202, "<r1@x>") + record(202, "<r2@y>") +
                           record(203, "From: a\r\n") + record(203, "\r\n") + record(203, "body\r\n");
    EXPECT_EQ(BuildMsgFile(7, std::string("h"), std::string("<s@x>"), &rcpts, lines, 0x20, 123456), expected);
    // No host, sender or recipients: those records are absent, not empty.
    EXPECT_EQ(BuildMsgFile(7, std::nullopt, std::nullopt, nullptr, {}, 0, 5),
              msgHeader(7, 0) + wordRecord(204, 0) + wordRecord(205, 5));
}

// Names are eight upper-case hex digits plus ".MSG". Parsing also accepts lower-case digits and
// extension but demands exactly eight hex digits, so a short name, a non-hex digit, a sign or a
// trailing suffix fails.
TEST(MsgFileNames, CanonicalNamesAndTheStoreScan) {
    EXPECT_EQ(MsgFileName(42), "0000002A.MSG");
    EXPECT_EQ(MsgFileName(0xFFFFFFF0u), "FFFFFFF0.MSG");
    EXPECT_EQ(MsgFileName(0x12345678), "12345678.MSG");
    EXPECT_EQ(Hex8(0xFFFFFFF0u), "FFFFFFF0");
    struct {
        const char* name;
        bool ok;
        uint32_t id;
    } cases[] = {
        {"0000002A.MSG", true, 42}, {"0000002a.MSG", true, 42}, {"0000002a.msg", true, 42},
        {"12345678.MSG", true, 0x12345678}, {"12.MSG", false, 0}, {"0000000G.MSG", false, 0},
        {"0000002Z.MSG", false, 0}, {"0000002A.TMP", false, 0}, {"0000002A.MSGX", false, 0},
        {"+000002A.MSG", false, 0}, {"", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(MsgIdFromFileName(c.name, &id), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.name;
        }
    }
    // Temp names follow the same eight-hex-digit rule with a ".TMP" extension, in either case.
    EXPECT_TRUE(IsMsgTempFileName("0000002A.TMP"));
    EXPECT_TRUE(IsMsgTempFileName("0000002a.tmp"));
    EXPECT_FALSE(IsMsgTempFileName("X000002A.TMP"));
}

}  // namespace
