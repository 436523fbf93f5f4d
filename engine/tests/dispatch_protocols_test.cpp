// The per-protocol parsers: FTP USER and PORT, SOCKS4, the telnet host entry, audio-stream records,
// the swallowed greeting, local routing and the traffic text of a chunk.
#include <gtest/gtest.h>

#include "engine/dispatch/ftp_commands.h"
#include "engine/dispatch/greeting_filter.h"
#include "engine/dispatch/pna.h"
#include "engine/dispatch/relay_flags.h"
#include "engine/dispatch/route.h"
#include "engine/dispatch/socks4.h"
#include "engine/dispatch/telnet_prompt.h"

namespace kx {
namespace {

using namespace std::string_literals;

// Splits at the last separator, so an address inside the user name stays. The host loses trailing
// blanks, and the line is rewritten to end in CRLF. With no separator or an empty host it returns
// false and leaves the line alone; an empty user is allowed.
TEST(FtpCommands, SplitUserHost) {
    struct Case {
        std::string line;
        char sep;
        bool ok;
        std::string out;
        std::string host;
    } cases[] = {
        {"USER anna@ftp.example.org\r\n", '@', true, "USER anna\r\n", "ftp.example.org"},
        {"USER anna@example.com@127.0.0.2\r\n", '@', true, "USER anna@example.com\r\n", "127.0.0.2"},
        {"USER u#127.0.0.2\r\n", '#', true, "USER u\r\n", "127.0.0.2"},
        {"USER u#h  \n", '#', true, "USER u\r\n", "h"},
        {"USER u\r\n", '#', false, "USER u\r\n", ""},
        {"USER u@\r\n", '@', false, "USER u@\r\n", ""},
        {"USER @h\r\n", '@', true, "USER \r\n", "h"},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        std::string host;
        EXPECT_EQ(SplitUserHost(line, c.sep, host), c.ok) << c.line;
        EXPECT_EQ(line, c.out) << c.line;
        EXPECT_EQ(host, c.host) << c.line;
    }
}

// Takes six comma-separated numbers after PORT in any case, and the port is fifth*256+sixth.
// Parsing fails on a port of 0, a number outside 0..255, the wrong count, non-digits, empty fields
// or overflow.
TEST(FtpCommands, PortCommand) {
    struct Case {
        const char* line;
        bool ok;
        int port;
    } cases[] = {
        {"PORT 192,168,1,2,4,1\r\n", true, 1025},
        {"PORT 127,0,0,1,255,255\r\n", true, 65535},
        {"port 10,0,0,1,0,21\r\n", true, 21},
        {"PORT 1,2,3,4,0,0\r\n", false, 0},
        {"PORT 1,2,3,4,256,1\r\n", false, 0},
        {"PORT 1,2,3,4,-1,1\r\n", false, 0},
        {"PORT 1,2,3,4,5\r\n", false, 0},
        {"PORT 1,2,3,4,5,6,7\r\n", false, 0},
        {"PORT 1,2,3,4,5,x\r\n", false, 0},
        {"PORT ,,,,,\r\n", false, 0},
        {"PORT 99999999999,2,3,4,5,6\r\n", false, 0},
        {"PORT\r\n", false, 0},
    };
    for (const Case& c : cases) {
        int port = 0;
        EXPECT_EQ(ParsePortCommand(c.line, port), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.line;
        }
    }
    // 0x1234 splits into the bytes 0x12 = 18 and 0x34 = 52.
    EXPECT_EQ(FormatPortLine("192.168.10.1", 0x1234), "PORT 192,168,10,1,18,52\r\n");
}

// The header holds version, command, big-endian port and big-endian address, and 0x1f90 is 8080. A
// version-4 request under eight bytes is Short. Another version or empty input is NotSocks. The
// reply is a zero byte, 0x5A, then port and address big-endian, so 1080 becomes 0x0438.
TEST(Socks4, HeaderAndReply) {
    Socks4Header h;
    std::string request("\x04\x01\x1f\x90\x7f\x00\x00\x02user\0", 13);
    ASSERT_EQ(ParseSocks4Header(request, h), Socks4Parse::Ok);
    EXPECT_EQ(h.command, 1);
    EXPECT_EQ(h.port, 8080);
    EXPECT_EQ(h.address, 0x7F000002u);
    EXPECT_EQ(h.addressText, "127.0.0.2");
    EXPECT_EQ(ParseSocks4Header("\x04\x01\x00"s, h), Socks4Parse::Short);
    EXPECT_EQ(ParseSocks4Header("\x05\x01", h), Socks4Parse::NotSocks);
    EXPECT_EQ(ParseSocks4Header("", h), Socks4Parse::NotSocks);
    EXPECT_EQ(BuildSocks4Reply(1080, 0xC0A80A01), "\x00\x5A\x04\x38\xC0\xA8\x0A\x01"s);
}

// Each key is echoed and added to the host. Backspace removes the last character and is echoed
// too. A lone CR completes the entry and is echoed without changing the host.
TEST(TelnetPrompt, KeystrokesWithBackspace) {
    TelnetEntry entry;
    std::string echoed;
    for (std::string key : {"h", "o", "\b", "s", "t"}) {
        TelnetStep step = TelnetHostInput(entry, key, "Test");
        EXPECT_FALSE(step.complete);
        echoed += step.reply;
    }
    EXPECT_EQ(echoed, "ho\bst");
    EXPECT_EQ(entry.host, "hst");
    TelnetStep done = TelnetHostInput(entry, "\r", "Test");
    EXPECT_TRUE(done.complete);
    EXPECT_EQ(done.reply, "\r");
    EXPECT_EQ(entry.host, "hst");
}

// Enter before any text sends the prompt again with the given name. Backspace on an empty host
// does nothing. A whole line with its CRLF completes at once with no echo.
TEST(TelnetPrompt, EnterFirstAsksAndLineModeTakesWholeLine) {
    TelnetEntry entry;
    TelnetStep step = TelnetHostInput(entry, "\r\n", "Test");
    EXPECT_FALSE(step.complete);
    EXPECT_EQ(step.reply, "\r\nTest> ");
    EXPECT_FALSE(TelnetHostInput(entry, "\b", "Test").complete);  // nothing to remove
    EXPECT_EQ(entry.host, "");
    step = TelnetHostInput(entry, "127.0.0.2:2323\r\n", "Test");
    EXPECT_TRUE(step.complete);
    EXPECT_EQ(step.reply, "");
    EXPECT_EQ(entry.host, "127.0.0.2:2323");
    // Anything else is echoed and changes nothing.
    TelnetEntry other;
    // This negotiation sequence is echoed unchanged and leaves firstInput set.
    step = TelnetHostInput(other, "\xff\xfb\x01", "Test");
    EXPECT_EQ(step.reply, "\xff\xfb\x01");
    EXPECT_TRUE(other.firstInput);
    // The host text is bounded.
    TelnetEntry longEntry;
    TelnetHostInput(longEntry, "a", "T");
    for (int i = 0; i < 400; ++i) TelnetHostInput(longEntry, "b", "T");
    EXPECT_EQ(longEntry.host.size(), kTelnetHostMax);
}

// Same layout as the dispatcher test's helper: the length counts the type byte.
std::string Record(uint8_t type, std::string data) {
    uint16_t length = uint16_t(data.size() + 1);
    return std::string{char(length >> 8), char(length & 0xFF), char(type)} + data;
}

// Records are read up to the type-0 record. Type 2 gives the host and type 3 the port 0x1b9e =
// 7070, while the unknown type 9 is skipped. The option ends at 0. All header records are removed,
// leaving the bytes after the terminator.
TEST(Pna, HeaderParsedAndRemoved) {
    std::string buf = Record(1, std::string(1, '\x01')) + Record(2, "media.example") + Record(3, "\x1b\x9e") +
                      Record(9, "skip") + Record(5, std::string(1, '\x00')) + Record(0, "") + "PNArest";
    std::string host;
    int port = 0;
    int option = 7;
    ASSERT_EQ(ParsePnaHeader(buf, host, port, option), PnaParse::Ok);
    EXPECT_EQ(host, "media.example");
    EXPECT_EQ(port, 7070);
    EXPECT_EQ(option, 0);
    EXPECT_EQ(buf, "PNArest");
}

// A type-1 record holding 2 is Refused. Three cases are Malformed: a record length past the
// buffer, a cut length field, and a zero length that cannot cover the type byte. Reaching the
// terminator with no port record is NoTarget, and the host stays empty.
TEST(Pna, BadHeaders) {
    std::string host;
    int port = 0;
    int option = 0;
    std::string refused = Record(1, "\x02") + Record(2, "h") + Record(3, "\x00\x50");
    EXPECT_EQ(ParsePnaHeader(refused, host, port, option), PnaParse::Refused);
    std::string pastChunk = Record(2, "host") + "\x00\x30\x03\x00"s;
    EXPECT_EQ(ParsePnaHeader(pastChunk, host, port, option), PnaParse::Malformed);
    std::string cutHeader = Record(2, "host") + "\x00"s;
    EXPECT_EQ(ParsePnaHeader(cutHeader, host, port, option), PnaParse::Malformed);
    std::string zeroLength = "\x00\x00\x02"s;
    EXPECT_EQ(ParsePnaHeader(zeroLength, host, port, option), PnaParse::Malformed);
    std::string noPort = Record(2, "host") + Record(0, "");
    EXPECT_EQ(ParsePnaHeader(noPort, host, port, option), PnaParse::NoTarget);
    EXPECT_EQ(host, "");
}

// A port-section record: two-byte big-endian type, then a two-byte big-endian data length that
// does not count this four-byte head, then the data.
std::string PortRecord(uint16_t type, std::string data) {
    uint16_t length = uint16_t(data.size());
    return std::string{char(type >> 8), char(type & 0xFF), char(length >> 8), char(length & 0xFF)} + data;
}

// The type-1 port 0x1b58 (7000) goes to the client callback, and the result replaces it. The
// server callback's result goes into the type-7 record, and type 4 is skipped. The second offset
// is 5 + 6 + 7 + 4 = 22.
TEST(Pna, PortRecordsRewritten) {
    std::string buf = "PNA\x00\x0a"s + PortRecord(1, "\x1b\x58") + PortRecord(4, "abc") + PortRecord(7, "\x00\x01"s) +
                      PortRecord(0, "");
    int clientPortSeen = 0;
    ASSERT_TRUE(RewritePnaPorts(
        buf, [&](int p) { clientPortSeen = p; return 40000; }, [] { return 40001; }));
    EXPECT_EQ(clientPortSeen, 7000);
    EXPECT_EQ(buf.substr(9, 2), "\x9c\x40");   // 40000
    EXPECT_EQ(buf.substr(22, 2), "\x9c\x41");  // 40001
    std::string past = "PNA\x00\x0a"s + PortRecord(4, "");
    past[7] = 0x7f;  // length beyond the buffer
    // A record running past the buffer, or a record head cut short, makes the rewrite return
    // false.
    EXPECT_FALSE(RewritePnaPorts(past, [](int) { return 1; }, [] { return 1; }));
    std::string cut("PNA\x00\x0a\x00\x01", 7);
    EXPECT_FALSE(RewritePnaPorts(cut, [](int) { return 1; }, [] { return 1; }));
}

// The 'O' record's port 0x1b59 (7001) goes to the callback, the returned 0x9c42 is written at
// offset 13, and the phase becomes 0. A reply not starting with PNA also sets phase 0. A reply too
// short to check sets phase 2.
TEST(Pna, ServerReplyNegotiation) {
    std::string reply = "PNA\x00\x00\x00\x00\x00\x00"s + "O\x00\x00\x07\x1b\x59"s;
    int phase = 1;
    int seen = 0;
    PnaServerReply(reply, phase, [&](int p) { seen = p; return 0x9c42; });
    EXPECT_EQ(seen, 7001);
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(reply.substr(13, 2), "\x9c\x42");
    std::string other = "HELLO";
    phase = 1;
    PnaServerReply(other, phase, [](int) { return 1; });
    EXPECT_EQ(phase, 0);
    std::string shortReply = "PNA";
    phase = 1;
    PnaServerReply(shortReply, phase, [](int) { return 1; });
    EXPECT_EQ(phase, 2);
    EXPECT_EQ(PnaConnectNotice(1), "\x00\x02\x06\x01"s);
}

// Feeds the server's bytes cut at every offset; the client must get exactly `expected`.
void ExpectFiltered(const std::string& server, const std::string& expected) {
    // A new filter is used at each cut, so the result must not depend on where a reply line is
    // split.
    for (size_t cut = 0; cut <= server.size(); ++cut) {
        GreetingFilter filter(true);
        std::string a = server.substr(0, cut), b = server.substr(cut);
        filter.Filter(a);
        filter.Filter(b);
        EXPECT_EQ(a + b, expected) << "cut " << cut;
    }
}

TEST(GreetingFilter, ExactlyTheFirstReplyGoes) {
    ExpectFiltered("+OK POP3 ready\r\n+OK user accepted\r\n+OK\r\n", "+OK user accepted\r\n+OK\r\n");
    ExpectFiltered("220 ftp ready\r\n331 password please\r\n", "331 password please\r\n");
    ExpectFiltered("220-Welcome\r\n220-to the\r\n   server\r\n220 ready\r\n331 pw\r\n220 x\r\n",
                   "331 pw\r\n220 x\r\n");
    // A server that refuses at once: the client must see it.
    ExpectFiltered("421 too many users\r\n", "421 too many users\r\n");
    ExpectFiltered("-ERR busy\r\n", "-ERR busy\r\n");
    GreetingFilter off(false);
    std::string data = "+OK hi\r\n";
    off.Filter(data);
    EXPECT_EQ(data, "+OK hi\r\n");
}

TEST(Route, WholeWordMailCommand) {
    EXPECT_TRUE(MailCommandNamesHost("mail webmail", "mail"));
    EXPECT_TRUE(MailCommandNamesHost("mail webmail", "WEBMAIL"));
    EXPECT_FALSE(MailCommandNamesHost("mail webmail", "ail"));
    EXPECT_FALSE(MailCommandNamesHost("mail webmail", "web"));
    EXPECT_FALSE(MailCommandNamesHost("mail", ""));
    LocalRoute local{"mail", "127.0.0.1", "gateway", 8080};
    EXPECT_EQ(RouteFirstLine(RF_DESTINATION, "", "mail", 80, local), RF_DESTINATION | RF_LOCAL_HTTP);
    EXPECT_EQ(RouteFirstLine(RF_DESTINATION, "", "127.0.0.1", 8080, local), RF_DESTINATION | RF_LOCAL_HTTP);
    EXPECT_EQ(RouteFirstLine(RF_DESTINATION, "", "127.0.0.1", 80, local), RF_DESTINATION);
    EXPECT_EQ(RouteFirstLine(RF_DESTINATION, "", "gateway", 8080, local), RF_DESTINATION | RF_LOCAL_HTTP);
    EXPECT_EQ(RouteFirstLine(0, "GET /index.html HTTP/1.1", "", 0, local), RF_LOCAL_HTTP);
    EXPECT_EQ(RouteFirstLine(0, "POST / HTTP/1.1", "", 0, local), 0u);
}

// LogData gives only the first line: the HTTP request line up to its version, with a PASS argument
// masked and long lines cut to 60 characters. It returns nullopt for input that is empty or
// binary, has no line end, or has a tab.
TEST(Route, LogData) {
    EXPECT_EQ(LogData("GET /a.html HTTP/1.1\r\nHost: x\r\n\r\n"), std::optional<std::string>("GET /a.html "));
    EXPECT_EQ(LogData("PASS secret\r\n"), std::optional<std::string>("PASS xxxxxxx"));
    EXPECT_EQ(LogData("USER anna\r\n"), std::optional<std::string>("USER anna"));
    EXPECT_EQ(LogData(std::string(100, 'a') + "\n"), std::optional<std::string>(std::string(60, 'a')));
    EXPECT_EQ(LogData("no line end"), std::nullopt);
    EXPECT_EQ(LogData("tab\there\r\n"), std::nullopt);
    EXPECT_EQ(LogData("\x16\x03\x01"), std::nullopt);
    EXPECT_EQ(LogData(""), std::nullopt);
    EXPECT_EQ(LogData("CONNECT\r\n\0\xff"s), std::optional<std::string>("CONNECT"));
}

}  // namespace
}  // namespace kx
