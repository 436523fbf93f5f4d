/*
 * Exercises the text helpers one by one, with tables of inputs and exact outputs. It covers
 * tokenizers that return the next read position (null at the end), bounded word and value readers,
 * number and hex parsing, and keyword field parsing into typed targets. It also covers fixed-width
 * buffer helpers and ListFiles over a TempHome with attribute masks and a counting-only mode.
 */
#include "mail/util/text_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "mail/tests/support/mail_test_support.h"

using namespace kx::mail;
using kx::mailtest::TempHome;

namespace {

// Calls NextToken until it returns a null position and keeps every token, including the one
// returned with that null position, so even empty text yields one empty token.
std::vector<std::string> AllTokens(const char* text) {
    std::vector<std::string> out;
    std::string tok;
    const char* p = text;
    do {
        p = NextToken(p, tok);
        out.push_back(tok);
    } while (p);
    return out;
}

TEST(NextToken, QuotedAtomsAndHighBytesAsBlanks) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;  // the last one is the token returned with a null position
    } cases[] = {
        {"  \"a b\"  c", {"a b", "c"}},
        {"x\xE9y", {"x", "y"}},          // 0xE9 separates like a blank
        {"A001 LOGIN anna", {"A001", "LOGIN", "anna"}},
        {"\"\" next", {"", "next"}},     // an empty quoted token
        {"\"unterminated", {"unterminated"}},
        {"tag\t\r\n", {"tag"}},
        {"   ", {""}},
        {"", {""}},
        {"{12}\r\n", {"{12}"}},           // literals come back as text
    };
    for (const auto& c : cases) EXPECT_EQ(AllTokens(c.text), c.tokens) << c.text;
    std::string tok = "old";
    // A null input gives a null position and clears the token.
    EXPECT_EQ(NextToken(nullptr, tok), nullptr);
    EXPECT_EQ(tok, "");
}

TEST(NextWordAndValue, CutAtCapacityAndQuotes) {
    char buf[8];
    size_t len = sizeof buf;
    // len is in-out: capacity on entry, word length on return; the returned position has skipped
    // the blanks after the word.
    const char* p = NextWord("  hello world", buf, &len);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(len, 5u);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "world");

    len = 4;  // cut: 3 bytes kept, length reports the capacity
    p = NextWord("abcdefg  x", buf, &len);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(len, 4u);
    EXPECT_STREQ(p, "x");

    len = sizeof buf;
    // The last word yields a null position but is still copied out.
    EXPECT_EQ(NextWord("last", buf, &len), nullptr);
    EXPECT_STREQ(buf, "last");

    len = sizeof buf;
    // NextValue takes a quoted value whole, blanks included.
    p = NextValue(" \"a b\" rest", buf, &len);
    EXPECT_STREQ(buf, "a b");
    EXPECT_STREQ(p, "rest");
}

TEST(ParseNumber, Bases) {
    struct {
        const char* text;
        uint32_t value;
    } cases[] = {{" 0x1F", 31}, {"017", 15}, {"12ab", 12}, {"", 0}, {"-5", 0}, {"0X10", 16},
                 {"09", 0},     {"4294967295", 4294967295u}, {"\t\t 7", 7}};
    // Leading blanks and tabs are skipped, and 0x or 0X means hex. A leading 0 means octal, so 017
    // is 15 and 09 stops at the 9, giving 0. Parsing stops at the first other byte, and a sign
    // gives 0.
    for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
}

TEST(HexConversion, LettersBeyondFAndBadCharacters) {
    uint8_t bytes[4] = {0x00, 0x2A, 0xFF, 0x10};
    char hex[9] = {};
    // hex is zero-filled beforehand, so the eight upper-case characters end up terminated.
    BytesToHex(bytes, hex, 4);
    EXPECT_STREQ(hex, "002AFF10");

    uint8_t out[2];
    ASSERT_TRUE(HexToBytes("2aFf", out, 2));
    EXPECT_EQ(out[0], 0x2A);
    EXPECT_EQ(out[1], 0xFF);
    ASSERT_TRUE(HexToBytes("0G", out, 1));  // G = 16: (0 << 4) | 16
    EXPECT_EQ(out[0], 0x10);
    // A character that is neither a digit nor a letter is refused.
    EXPECT_FALSE(HexToBytes("0-", out, 1));
}

TEST(ZeroPadNumber, FitsOrNot) {
    char buf[8];
    ASSERT_TRUE(ZeroPadNumber(buf, 42, 5));
    EXPECT_STREQ(buf, "00042");
    std::strcpy(buf, "keep");
    // 123456 needs six digits, more than the width 5, so the call fails and leaves the buffer
    // untouched.
    EXPECT_FALSE(ZeroPadNumber(buf, 123456, 5));
    EXPECT_STREQ(buf, "keep");
    ASSERT_TRUE(ZeroPadNumber(buf, 0, 1));
    EXPECT_STREQ(buf, "0");
}

TEST(ParseFields, KeywordsBareValuesAndUnknownKeys) {
    char name[8];
    uint32_t size;
    uint8_t key[2];
    FieldDesc rows[] = {
        {"NAME", "SIZE", name, FieldText, sizeof name},
        {"SIZE", "", &size, FieldNumber, 4},
        {"KEY", "", key, FieldHex, sizeof key},
    };
    struct {
        const char* text;
        const char* name;
        uint32_t size;
    } cases[] = {
        {"NAME abc SIZE 0x10", "abc", 16},
        {"abc 16", "abc", 16},
        {"size 16 name x", "x", 16},
        {"NAME \"a b\" 7", "a b", 7},
        {"NAME averyverylongname", "averyve", 0},  // cut to size - 1
        {"SIZE 5 stray NAME n", "n", 5},           // a bare value after the last field is dropped
        {"", "", 0},
    };
    for (const auto& c : cases) {
        // name and size are set to junk before each case, so the expected values prove ParseFields
        // wrote them; the empty-text case shows it clears text to empty and numbers to 0.
        std::memset(name, 'Z', sizeof name);
        size = 99;
        // Keywords match without regard to case, as the lower-case case shows, and bare values
        // fill the rows in order.
        ParseFields(3, rows, c.text);
        EXPECT_STREQ(name, c.name) << c.text;
        EXPECT_EQ(size, c.size) << c.text;
    }
    ParseFields(3, rows, "KEY 0aFF");
    EXPECT_EQ(key[0], 0x0A);
    EXPECT_EQ(key[1], 0xFF);
    // A bad hex digit leaves the key zeroed rather than half filled.
    ParseFields(3, rows, "KEY 0a-F");
    EXPECT_EQ(key[0], 0);
    EXPECT_EQ(key[1], 0);
}

TEST(Bracketed, AndKeyEquals) {
    char buf[16];
    size_t len = sizeof buf;
    const char* p = ParseBracketed("  [abc] tail", buf, &len);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(buf, "abc");
    // The returned position is right after the closing bracket, so the blank before tail is kept.
    EXPECT_STREQ(p, " tail");
    // Refused here: empty brackets, a bracket missing on either side, and a control byte inside.
    for (const char* bad : {"[]", "abc]", "[abc", "[a\x01]"}) {
        len = sizeof buf;
        EXPECT_EQ(ParseBracketed(bad, buf, &len), nullptr) << bad;
    }
    len = sizeof buf;
    p = ParseKeyEquals("  key =  value", buf, &len);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(buf, "key");
    EXPECT_STREQ(p, "value");
    len = sizeof buf;
    // An empty key, or a key without an equals sign, gives null.
    EXPECT_EQ(ParseKeyEquals("=value", buf, &len), nullptr);
    len = sizeof buf;
    EXPECT_EQ(ParseKeyEquals("key value", buf, &len), nullptr);
}

TEST(FixedWidth, Helpers) {
    char buf[16];
    CopyPadded(buf, "ab", 5);
    EXPECT_STREQ(buf, "ab   ");
    std::memset(buf, 'x', sizeof buf);
    // The NoTerm variant writes exactly 4 bytes, so the x after them survives.
    CopyPaddedNoTerm(buf, "ab", 4);
    EXPECT_EQ(std::string(buf, 5), "ab  x");
    FillN(buf, '-', 3);
    EXPECT_STREQ(buf, "---");
    CopyN(buf, "abcdef", 3);
    EXPECT_STREQ(buf, "abc");
    std::strcpy(buf, "ab");
    BlankAfterEnd(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "ab   ");
    std::strcpy(buf, "ab");
    PadRight(buf, 4);
    EXPECT_STREQ(buf, "ab  ");
    std::strcpy(buf, "aZ9q");
    UpperAscii(buf, 4);
    EXPECT_STREQ(buf, "AZ9Q");
    std::strcpy(buf, "  a   b  ");
    CollapseBlanks(buf);
    EXPECT_STREQ(buf, "a b");
    std::strcpy(buf, "  a ");
    TrimLeftBlanks(buf);
    EXPECT_STREQ(buf, "a ");
    TrimRightBlanks(buf);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(IsBlankField("   ", 3), 0);
    // A NUL counts as blank; 0 means all blank and -1 means some other byte was found.
    EXPECT_EQ(IsBlankField(" \0x", 3), 0);
    EXPECT_EQ(IsBlankField(" x ", 3), -1);
}

TEST(ListFiles, MasksPatternsAndCapacity) {
    TempHome home;
    kx::mailtest::makeDir(home / "sub");
    kx::mailtest::writeFile(home / "0000002A.MSG", "x");
    kx::mailtest::writeFile(home / "0000002b.msg", "yy");
    kx::mailtest::writeFile(home / "12.MSG", "z");
    kx::mailtest::writeFile(home / "ro.MSG", "z");
    ::chmod((home / "ro.MSG").c_str(), 0444);

    std::vector<ListFilesEntry> entries;
    size_t cap = 10, matching = 0;
    // The eight ?s match 0000002A.MSG and 0000002b.msg, so matching ignores case, while 12.MSG and
    // ro.MSG are too short. cap comes back as the number stored, with sizes 1 + 2 = 3.
    EXPECT_EQ(ListFiles(home / "????????.MSG", FileAttrArchive, &entries, &cap, &matching), 0);
    EXPECT_EQ(matching, 2u);
    EXPECT_EQ(cap, 2u);
    uint32_t sizes = 0;
    for (auto& e : entries) sizes += e.size;
    EXPECT_EQ(sizes, 3u);

    cap = 0;  // count only
    // With the read-only attribute added, ro.MSG counts too, giving four matches, while cap 0 with
    // no list stores nothing.
    ListFiles(home / "*.MSG", FileAttrArchive | FileAttrReadOnly, nullptr, &cap, &matching);
    EXPECT_EQ(cap, 0u);
    EXPECT_EQ(matching, 4u);

    cap = 10;
    // A directory mask lists . and .. besides sub, and no files.
    ListFiles(home / "*.*", FileAttrDirectory, &entries, &cap, &matching);
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "sub"}));

    cap = 10;
    // An empty pattern finds nothing and reports 0 for both counts.
    ListFiles("", FileAttrArchive, &entries, &cap, &matching);
    EXPECT_EQ(cap, 0u);
    EXPECT_EQ(matching, 0u);
}

}  // namespace
