// Reading DNS messages: questions, names with pointers, the first A record, and every malformed shape a
// datagram can take (each one read within its bounds and refused).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dns/dns_message.h"
#include "engine/tests/dns_wire.h"

namespace kx {
namespace {

using test::DnsAnswer;
using test::DnsQuery;
using test::DnsWire;

// Wraps ReadDnsQuestion over a whole vector, so each test reads the full datagram unless it cuts
// the length itself.
std::optional<DnsQuestion> Question(const std::vector<uint8_t>& m) { return ReadDnsQuestion(m.data(), m.size()); }

TEST(DnsMessage, ReadsTheQuestionOfAQuery) {
    // Type 15 and class 1 come back as given, and the name keeps its mixed case.
    auto q = Question(DnsQuery(0x1234, "Mail.Example.test", 15, 1));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->name, "Mail.Example.test");
    EXPECT_EQ(q->qtype, 15);
    EXPECT_EQ(q->qclass, 1);
    // The end offset is the 12-byte header, then the name's 19 bytes ("Mail" 1+4, "Example" 1+7,
    // "test" 1+4, and the closing zero), then 4 bytes of type and class.
    EXPECT_EQ(q->end, 12u + 19u + 4u);
    // An empty dotted name encodes as the single zero byte, and it reads back as an empty string
    // rather than a refusal.
    auto root = Question(DnsWire().Header(1, 0, 1, 0).Question("", 2, 1).bytes);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "");
}

TEST(DnsMessage, EveryTruncationOfAQueryIsRefused) {
    std::vector<uint8_t> m = DnsQuery(7, "www.example.test");
    // Lengths 0 through size-1 cut the header, the name or the type and class somewhere, and each
    // such prefix is refused; only the full length reads.
    for (size_t n = 0; n < m.size(); ++n) EXPECT_FALSE(ReadDnsQuestion(m.data(), n)) << "length " << n;
    EXPECT_TRUE(ReadDnsQuestion(m.data(), m.size()));
}

TEST(DnsMessage, MalformedNamesAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::string label63(63, 'a');
    std::string tooLong = label63 + "." + label63 + "." + label63 + "." + label63;  // 4 * 64 + 1 = 257 bytes
    // The header ends at offset 12, so Pointer(12) points at itself. In the forward case the name
    // "x" starts at 18 and its closing zero sits at 20: that target is a real name byte, but it
    // lies ahead of the pointer and is refused. A first byte of 0x41 is neither a plain length nor
    // a pointer, and 0xC0 alone is a pointer without its second byte.
    std::vector<Case> cases = {
        {"no question", DnsWire().Header(1, 0, 0, 0).Question("a.test").bytes},
        {"label past the end", DnsWire().Header(1, 0, 1, 0).U8(9).Bytes({'a', 'b'}).bytes},
        {"pointer to itself", DnsWire().Header(1, 0, 1, 0).Pointer(12).U16(1).U16(1).bytes},
        {"pointer forwards", DnsWire().Header(1, 0, 1, 0).Pointer(20).U16(1).U16(1).Name("x").bytes},
        {"half a pointer", DnsWire().Header(1, 0, 1, 0).U8(0xC0).bytes},
        {"extended label type", DnsWire().Header(1, 0, 1, 0).U8(0x41).U8(0).U16(1).U16(1).bytes},
        {"name over 255 bytes", DnsWire().Header(1, 0, 1, 0).Question(tooLong).bytes},
        {"no type and class", DnsWire().Header(1, 0, 1, 0).Name("a.test").U16(1).bytes},
    };
    // Each case names itself in the failure message.
    for (const Case& c : cases) EXPECT_FALSE(Question(c.bytes)) << c.what;
    // The longest name allowed still reads.
    std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');  // 255 bytes
    // Three 63-byte labels cost 64 bytes each with their length byte, the 61-byte label costs 62,
    // and the closing zero adds 1, giving exactly 255, so the limit itself is still accepted.
    EXPECT_TRUE(Question(DnsWire().Header(1, 0, 1, 0).Question(longest).bytes));
}

TEST(DnsMessage, NamesArePrintedSafeForALogLine) {
    DnsWire w;
    // The first label holds a comma, a dot and a zero byte; the second holds a backslash and byte
    // 0x7F.
    w.Header(1, 0, 1, 0).U8(5).Bytes({'a', ',', 'b', '.', 0}).U8(3).Bytes({'x', '\\', 0x7F}).U8(0).U16(1).U16(1);
    auto q = Question(w.bytes);
    ASSERT_TRUE(q);
    // Each such byte becomes a backslash and three decimal digits, while the dot between labels
    // stays plain, so a dot inside a label cannot pass for a separator.
    EXPECT_EQ(q->name, "a\\044b\\046\\000.x\\092\\127");
    // No raw comma survives, since the relay's log lines separate their fields with commas.
    EXPECT_EQ(q->name.find(','), std::string::npos);
}

TEST(DnsMessage, FollowsBackwardPointersInAnswers) {
    // alias.test CNAME (pointer into the question's name) then the A record of the target.
    DnsWire w;
    // The header has id 9, one question and two answers; "alias.test" starts at offset 12, with
    // its "test" label at 18.
    w.Header(9, 0x8180, 1, 2).Question("alias.test");
    // This is where the first answer starts.
    size_t targetAt = w.bytes.size();
    // First answer: name by pointer to 12, type 5 with 9 bytes of data, which are the 7-byte label
    // "target" and a 2-byte pointer to "test" at 18, so the name is target.test.
    w.Pointer(12).Record(5, 9).U8(6).Bytes({'t', 'a', 'r', 'g', 'e', 't'}).Pointer(18);
    // An answer's name pointer, type, class, TTL and length take 12 bytes, so targetAt + 12 points
    // at the CNAME's data, target.test; 4 address bytes follow the record.
    w.Pointer(static_cast<uint16_t>(targetAt + 12)).Record(1, 4).Bytes({10, 1, 2, 3});
    // The scan skips the CNAME and prints the A record's address in dotted form.
    EXPECT_EQ(FirstAddressRecord(w.bytes.data(), w.bytes.size()), std::optional<std::string>("10.1.2.3"));
    EXPECT_EQ(DnsAnswerText(w.bytes.data(), w.bytes.size()), "10.1.2.3");
}

TEST(DnsMessage, AddressScanStopsAtTheDatagramsEnd) {
    // Three answers promised, one present and it is a CNAME: no address, and nothing read past the end.
    DnsWire w;
    // The answer count says 3, but only one CNAME answer follows, so the scan has to stop at the
    // buffer's end.
    w.Header(9, 0x8180, 1, 3).Question("a.test").Pointer(12).Record(5, 2).Pointer(12);
    EXPECT_FALSE(FirstAddressRecord(w.bytes.data(), w.bytes.size()));
    EXPECT_EQ(DnsAnswerText(w.bytes.data(), w.bytes.size()), "No address record");

    std::vector<uint8_t> a = DnsAnswer(9, "a.test", {{1, 2, 3, 4}});
    // Every cut of a good one-address answer, down to an empty buffer, yields no address.
    for (size_t n = 0; n < a.size(); ++n) EXPECT_FALSE(FirstAddressRecord(a.data(), n)) << "length " << n;
    // An RDLENGTH larger than what follows stops the scan.
    DnsWire big;
    // RDLENGTH 400 with only 4 bytes behind it is refused, even though a whole address follows.
    big.Header(9, 0x8180, 1, 1).Question("a.test").Pointer(12).Record(1, 400).Bytes({1, 2, 3, 4});
    EXPECT_FALSE(FirstAddressRecord(big.bytes.data(), big.bytes.size()));
    // A type-1 record of another length is not an address; the next one is.
    DnsWire odd;
    // Six bytes of data under type 1 are skipped, not read as an address.
    odd.Header(9, 0x8180, 1, 2).Question("a.test").Pointer(12).Record(1, 6).Bytes({9, 9, 9, 9, 9, 9});
    odd.Pointer(12).Record(1, 4).Bytes({5, 6, 7, 8});
    EXPECT_EQ(FirstAddressRecord(odd.bytes.data(), odd.bytes.size()), std::optional<std::string>("5.6.7.8"));
}

TEST(DnsMessage, AnswerTextsByRcode) {
    struct Case {
        int rcode;
        const char* text;
        bool address;
    };
    for (Case c : {Case{1, "Query syntax error", false}, Case{2, "Server failure", false}, Case{3, "Name error", false},
                   Case{4, "Not implemented", false}, Case{5, "Query refused", false}, Case{9, "Undefined error", false},
                   Case{0, "192.0.2.7", true}}) {
        // Rcode 0 brings one address; any other rcode gives an answer with none, and DnsAnswer ORs
        // the rcode into the flags.
        std::vector<uint8_t> m = DnsAnswer(1, "x.test", c.rcode == 0 ? std::vector<std::vector<uint8_t>>{{192, 0, 2, 7}}
                                                                     : std::vector<std::vector<uint8_t>>{},
                                           1, c.rcode);
        // Each flag starts at the opposite of the expected value, so the check below proves that
        // DnsAnswerText wrote it.
        bool isAddress = !c.address;
        EXPECT_EQ(DnsAnswerText(m.data(), m.size(), &isAddress), c.text);
        EXPECT_EQ(isAddress, c.address);
    }
}

TEST(DnsMessage, ServerFailureEchoMarksTheQuery) {
    std::vector<uint8_t> m = DnsQuery(0xBEEF, "a.test");
    std::vector<uint8_t> echo = m;
    MakeDnsServerFailureEcho(echo.data(), echo.size());
    // The first flag byte gains 0x80 and the second gains 0x82; nothing else changes in them.
    EXPECT_EQ(echo[2], m[2] | 0x80);
    EXPECT_EQ(echo[3], m[3] | 0x82);
    auto h = ReadDnsHeader(echo.data(), echo.size());
    ASSERT_TRUE(h);
    // Read back, those bits give a response with rcode 2, and the id is untouched.
    EXPECT_TRUE(h->IsResponse());
    EXPECT_EQ(h->Rcode(), 2);
    EXPECT_EQ(h->id, 0xBEEF);
    // From the counts onward the echo equals the query byte for byte, question included.
    EXPECT_TRUE(std::equal(echo.begin() + 4, echo.end(), m.begin() + 4));
}

TEST(DnsMessage, NamesCompareWithoutCase) {
    EXPECT_TRUE(SameDnsName("WWW.Example.TEST", "www.example.test"));
    EXPECT_FALSE(SameDnsName("www.example.test", "www.example.tes"));
    // Escaped bytes compare by their digits: \044 and \045 are different bytes and stay unequal.
    EXPECT_FALSE(SameDnsName("a\\044b", "a\\045b"));
}

}  // namespace
}  // namespace kx
