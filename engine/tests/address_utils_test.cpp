/*
 * Checks the address helpers against tables of inputs and expected results. StringToAddress parses
 * strictly and stores nothing on failure, while ParseDottedAddress wraps out-of-range fields. The
 * file also covers formatting, unsigned comparison, the octet-by-octet range test, first-match
 * lookup in the forwarding table, mail-address building, host resolution and the ASCII case
 * helpers.
 */
#include "engine/core/address_utils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/text_utils.h"

namespace kx {
namespace {

// StringToAddress returns 1 or 0. It needs four fields of 0 to 255 each, and text after the fourth
// field is ignored.
TEST(StringToAddress, TableOfCases) {
    struct Case {
        const char* text;
        int ok;
        uint32_t value;
    } cases[] = {
        {"10.0.0.1", 1, 0x0A000001},
        {"192.168.1.1", 1, 0xC0A80101},
        {"255.255.255.255", 1, 0xFFFFFFFF},
        {"0.0.0.0", 1, 0},
        {"192.168.1.1.5", 0, 0},   // a fifth field fails
        {"10.0.0.256", 0, 0},      // out of range
        {"-1.0.0.0", 0, 0},
        {"1.2.3", 0, 0},
        {"", 0, 0},
        {"a.b.c.d", 0, 0},
        {" 1. 2. 3. 4", 1, 0x01020304},  // blanks before a number are skipped, as scanning does
        {"1.2.3.4.", 1, 0x01020304},     // a trailing dot without a number is not a fifth field
        {"1.2.3.4 trailing", 1, 0x01020304},
    };
    for (const Case& c : cases) {
        // The sentinel shows whether a failed parse wrote to the output.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(StringToAddress(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        } else {
            EXPECT_EQ(v, 0xDEADBEEFu) << "failed parse must not store: " << c.text;
        }
    }
    // A null output pointer still reports success; a null text fails.
    EXPECT_EQ(StringToAddress("1.2.3.4", nullptr), 1);
    EXPECT_EQ(StringToAddress(nullptr, nullptr), 0);
}

// Each field is shifted into place and added with no range check. For example, 300 is 0x12C, and
// adding it to 0x01020300 gives 0x0102042C. Too few fields or non-numbers give 0xFFFFFFFF.
TEST(ParseDottedAddress, WrapsWithoutRangeChecks) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"300.1.1.1", 0x2C010101},  // 300 << 24 keeps its low 32 bits
        {"10.0.0.1", 0x0A000001},
        {"1.2.3.300", 0x0102042C},  // 300 carries into the next octet
        {"1.2.3", 0xFFFFFFFF},
        {"garbage", 0xFFFFFFFF},
        {"99999999999.0.0.0", static_cast<uint32_t>(99999999999ULL) << 24},
    };
    // The huge field's expected value keeps the low 32 bits of the number before it is shifted.
    for (const Case& c : cases) EXPECT_EQ(ParseDottedAddress(c.text), c.value) << c.text;
}

TEST(AddressToString, HighOctetFirst) {
    char buf[16];
    // The buffer form returns text compared as a C string. The one-argument form is compared with
    // EXPECT_EQ.
    EXPECT_STREQ(AddressToString(0xC0A8010A, buf), "192.168.1.10");
    EXPECT_EQ(AddressToString(0xFFFFFFFFu), "255.255.255.255");
    EXPECT_EQ(AddressToString(0u), "0.0.0.0");
}

TEST(CompareAddresses, Unsigned) {
    EXPECT_EQ(CompareAddresses(1, 1), 0);
    EXPECT_EQ(CompareAddresses(1, 2), -1);
    // Compared as signed values, 0x80000000 would be negative and come out below 1.
    EXPECT_EQ(CompareAddresses(0x80000000u, 1), 1);  // unsigned: the high address is larger
}

TEST(AddressInRange, OctetByOctet) {
    uint32_t first = 0, last = 0;
    StringToAddress("192.168.1.10", &first);
    StringToAddress("192.168.2.5", &last);
    struct Case {
        const char* address;
        uint32_t first, last;
        bool in;
    } cases[] = {
        // Numerically between the bounds, but the last octet 20 lies above 5.
        {"192.168.1.20", first, last, false},
        {"192.168.2.5", first, last, false},  // 5 is below the first address's 10
        {"192.168.1.10", 0xC0A8010A, 0xC0A80219, true},
        {"192.168.2.20", 0xC0A8010A, 0xC0A80219, true},
        {"192.168.1.30", 0xC0A8010A, 0xC0A80219, false},
        {"192.168.1.9", 0xC0A8010A, 0xC0A80219, false},
        {"127.0.0.1", 0x7F000000, 0x7FFFFFFF, true},
        {"0.0.0.0", 0, 0, true},
    };
    for (const Case& c : cases) {
        uint32_t a = 0;
        // ASSERT stops the test if an address does not parse, since a left-over 0 would test the
        // wrong value.
        ASSERT_EQ(StringToAddress(c.address, &a), 1);
        EXPECT_EQ(AddressInRange(a, {c.first, c.last}), c.in) << c.address;
    }
}

// Rows are tried in table order. Rows 0 to 2 each differ from the matching row in a single field:
// interface, type and flush.
TEST(FindForwardEntry, FirstMatchingRowWins) {
    ForwardEntry table[kForwardRows] = {};
    auto row = [](uint32_t port, uint32_t indi, uint16_t type, uint8_t flush, const char* to) {
        ForwardEntry e{};
        e.lst_port = port;
        e.lst_indi = indi;
        e.type = type;
        e.flush = flush;
        e.range_first = 0x7F000000;
        e.range_last = 0x7FFFFFFF;
        std::strcpy(e.send_to, to);
        return e;
    };
    table[0] = row(9000, 0x7F000002, 0, 1, "wrong-interface");
    table[1] = row(9000, 0, 0x1, 1, "wrong-type");
    table[2] = row(9000, 0, 0, 0, "wrong-flush");
    table[3] = row(9000, 0, 0, 1, "match");
    table[4] = row(9000, 0, 0, 1, "later");
    ForwardEntry out{};
    // The listener type's transport bit lies above the low 16 bits and does not count.
    ASSERT_EQ(FindForwardEntry(0x7F000005, 0x7F000001, 0x20000, 1, 9000, table, &out), 1);
    EXPECT_STREQ(out.send_to, "match");
    // Row 0 comes first and names this interface, so it wins here.
    ASSERT_EQ(FindForwardEntry(0x7F000005, 0x7F000002, 0, 1, 9000, table, &out), 1);
    EXPECT_STREQ(out.send_to, "wrong-interface");
    EXPECT_EQ(FindForwardEntry(0x0A000001, 0x7F000001, 0, 1, 9000, table, &out), 0);  // client out of range
    EXPECT_EQ(FindForwardEntry(0x7F000005, 0x7F000001, 0, 1, 9001, table, &out), 0);  // no row on the port
}

// The host's last two dot-separated labels are lower-cased and joined to the user with '@'.
TEST(MakeMailAddress, LastTwoLabelsLowerCase) {
    std::string out;
    EXPECT_EQ(MakeMailAddress("u", "Mail.A.B", out), 0);
    EXPECT_EQ(out, "u@a.b");
    EXPECT_EQ(MakeMailAddress("User", "W.X.Y.Z", out), 0);
    EXPECT_EQ(out, "User@y.z");  // the user part is kept as given
    EXPECT_EQ(MakeMailAddress("u", "Example.COM", out), 0);
    EXPECT_EQ(out, "u@example.com");
    // A host without a dot gives -1 and leaves the user and host joined with no '@'.
    EXPECT_EQ(MakeMailAddress("u", "server", out), -1);
    EXPECT_EQ(out, "userver");
}

TEST(ResolveHostAddress, LoopbackAndFailure) {
    // The dotted loopback name comes back with the high octet first.
    EXPECT_EQ(ResolveHostAddress("127.0.0.1"), 0x7F000001u);
    // An unresolvable or empty name gives 0xFFFFFFFF.
    EXPECT_EQ(ResolveHostAddress("no-such-host.invalid"), 0xFFFFFFFFu);
    EXPECT_EQ(ResolveHostAddress(""), 0xFFFFFFFFu);
}

TEST(TextUtils, AsciiCaseInPlace) {
    // The byte 0xE9 lies outside ASCII, so it must come through both case changes unchanged.
    char text[] = "abc-XYZ-\xe9";
    ToUpperAscii(text);
    EXPECT_STREQ(text, "ABC-XYZ-\xe9");
    ToLowerAscii(text);
    EXPECT_STREQ(text, "abc-xyz-\xe9");
    EXPECT_TRUE(ContainsSpace("a b"));
    // ContainsSpace counts the blank only, not a tab.
    EXPECT_FALSE(ContainsSpace("a\tb"));
}

}  // namespace
}  // namespace kx
