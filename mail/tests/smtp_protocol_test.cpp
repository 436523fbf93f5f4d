/*
 * Drives an SmtpProtocol session through a Driver, feeding raw client bytes and comparing the
 * exact reply text, then inspects what landed in a StoreHome. The fixture maps two addresses to
 * mailbox ids 7 and 8 in a FakeSmtpContext built over the store's list. This lets each test check
 * locally delivered copies, the outgoing queue (MBX_ID_OUTGOING) and the traffic log after an
 * exchange. The tests cover the command order HELO, MAIL, RCPT, DATA, relaying for known and
 * unknown peers, dot handling at the end of data, size and recipient caps, and store failures. The
 * last test calls IsFaxRecipient directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/tests/session_test_support.h"

namespace kx::mailserv_test {
namespace {

constexpr uint32_t kAnnaBox = 7;
constexpr uint32_t kBobBox = 8;

class SmtpProtocolTest : public ::testing::Test {
protected:
    // home_ is declared before ctx_, so it is built first and its list exists when ctx_ takes it;
    // swapping the two members would hand ctx_ a store not yet constructed.
    SmtpProtocolTest() : ctx_(home_.List()) {
        ctx_.accounts["anna@office.example"] = kAnnaBox;
        ctx_.accounts["bob@office.example"] = kBobBox;
    }
    // Each call makes a new session over the same context and store, so messages stored by an
    // earlier session in one test stay visible; limits defaults to a value-initialised SmtpLimits.
    std::unique_ptr<SmtpProtocol> Session(int type, SmtpLimits limits = {}) {
        return std::make_unique<SmtpProtocol>(ctx_, type, 5, limits);
    }

    StoreHome home_;
    FakeSmtpContext ctx_;
};

TEST_F(SmtpProtocolTest, CommandsAndTheirReplies) {
    auto smtp = Session(kSmtpSessionKnown);
    Driver d(*smtp);
    EXPECT_EQ(smtp->Greeting(), "220 gw.office.example Simple Mail Transfer Service Ready\r\n");
    // Each step is one full command line and its exact reply; the order matters, since later steps
    // rely on HELO, MAIL and RSET having run, and the lower-case lines show that commands ignore
    // case and allow a blank after the colon.
    struct Step {
        const char* send;
        const char* reply;
    } steps[] = {
        {"EHLO pc1\r\n", "500 Syntax error, command unrecognized\r\n"},
        {"VRFY anna\r\n", "500 Syntax error, command unrecognized\r\n"},
        {"\r\n", "500 Syntax error, command unrecognized\r\n"},
        {"MAIL FROM:<a@x.example>\r\n", "500 Syntax error in command sequence, HELO expected\r\n"},
        {"HELO   \r\n", "501 Syntax error in parameters or arguments\r\n"},
        {"helo pc1\r\n", "250 gw.office.example\r\n"},
        {"RCPT TO:<anna@office.example>\r\n", "500 Syntax error in command sequence, MAIL FROM: expected\r\n"},
        {"DATA\r\n", "500 Syntax error in command sequence, MAIL FROM: expected\r\n"},
        {"MAIL\r\n", "501 Syntax error in command arguments, MAIL FROM: expected\r\n"},
        {"MAIL TO:<a@x.example>\r\n", "501 Syntax error in command arguments, MAIL FROM: expected\r\n"},
        {"MAIL FROM:<>\r\n", "501 Syntax error in command arguments, <reverse-path> expected\r\n"},
        {"MAIL FROM:a@x.example\r\n", "501 Syntax error in command arguments, <reverse-path> expected\r\n"},
        {"mail from: <a@x.example>\r\n", "250 OK\r\n"},
        {"RCPT\r\n", "501 Syntax error in command arguments, RCPT TO: expected\r\n"},
        {"RCPT TO:<postmaster>\r\n", "501 Syntax error in command arguments, <forward-path> expected\r\n"},
        {"RCPT TO:<@relay.example:anna@office.example>\r\n",
         "501 Syntax error in command arguments, <forward-path> expected\r\n"},
        {"RCPT TO:<nodot@office>\r\n", "501 Syntax error in command arguments, <forward-path> expected\r\n"},
        {"rcpt to: <anna@office.example>\r\n", "250 OK\r\n"},
        {"RCPT TO:<someone@far.example>\r\n", "250 OK\r\n"},
        {"RCPT TO:<0123456,,12@OFFICE.EXAMPLE>\r\n", "550 mail to fax numbers is not available\r\n"},
        {"RCPT TO:<0123-456@office.example>\r\n", "250 OK\r\n"},
        {"DATA now\r\n", "501 Syntax error in command arguments, no parameter expected\r\n"},
        {"NOOP\r\n", "250 OK\r\n"},
        {"RSET\r\n", "250 gw.office.example\r\n"},
        {"RCPT TO:<anna@office.example>\r\n", "500 Syntax error in command sequence, MAIL FROM: expected\r\n"},
        {"QUIT\r\n", "221 gw.office.example Service closing transmission channel\r\n"},
    };
    // The sent text is streamed into a failing check, so the step that broke is named in the
    // output.
    for (const auto& s : steps) EXPECT_EQ(d.Send(s.send), s.reply) << s.send;
    EXPECT_TRUE(smtp->EndRequested());
    // Logged commands reach the traffic log; others do not.
    ASSERT_FALSE(ctx_.traffic.empty());
    // The first line sent, the unrecognized EHLO, must be the first logged entry.
    EXPECT_EQ(ctx_.traffic.front(), "EHLO pc1\r\n");
}

TEST_F(SmtpProtocolTest, KnownClientDeliversLocallyAndQueuesTheRestAsOneMessage) {
    auto smtp = Session(kSmtpSessionKnown);
    Driver d(*smtp);
    d.Send("HELO pc1\r\nMAIL FROM:<x@office.example>\r\n");
    d.Send("RCPT TO:<anna@office.example>\r\nRCPT TO:<far@away.example>\r\nRCPT TO:<Bob@Office.Example>\r\n");
    EXPECT_EQ(d.Send("DATA\r\n"), "354 Start mail input; end with <CRLF>.<CRLF>\r\n");
    // The doubled dot is reduced to one, and the lone dot line ends the data without being stored.
    EXPECT_EQ(d.Send("Subject: hi\r\n\r\n..leading dot\r\n.\r\n"), "250 OK\r\n");

    auto anna = home_.Messages(kAnnaBox);
    ASSERT_EQ(anna.size(), 1u);
    EXPECT_EQ(anna[0].host, "pc1");
    EXPECT_EQ(anna[0].sender, "<x@office.example>");
    // The recipient lists differ per copy: anna's holds all three paths, bob's and the queue's
    // fewer, exactly as asserted here.
    EXPECT_EQ(anna[0].recipients,
              (std::vector<std::string>{"<anna@office.example>", "<far@away.example>", "<Bob@Office.Example>"}));
    EXPECT_EQ(Joined(anna[0].lines), "Subject: hi\r\n\r\n.leading dot\r\n");
    EXPECT_EQ(anna[0].flags, MsgFlagRecent);
    auto bob = home_.Messages(kBobBox);
    ASSERT_EQ(bob.size(), 1u);
    EXPECT_EQ(bob[0].recipients, (std::vector<std::string>{"<far@away.example>", "<Bob@Office.Example>"}));
    // The single non-local address yields exactly one queued message carrying the same unstuffed
    // text.
    auto queue = home_.Messages(MBX_ID_OUTGOING);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].recipients, (std::vector<std::string>{"<far@away.example>"}));
    EXPECT_EQ(Joined(queue[0].lines), "Subject: hi\r\n\r\n.leading dot\r\n");

    // The transaction is closed: a new MAIL is needed.
    EXPECT_EQ(d.Send("RCPT TO:<anna@office.example>\r\n"),
              "500 Syntax error in command sequence, MAIL FROM: expected\r\n");
}

TEST_F(SmtpProtocolTest, AMailboxNamedSeveralTimesGetsOneCopy) {
    auto smtp = Session(kSmtpSessionUnknown);
    Driver d(*smtp);
    d.Send("HELO pc\r\nMAIL FROM:<x@far.example>\r\n");
    // Fifty-one RCPT lines name anna, including one in upper case, yet only one copy is stored in
    // her box.
    for (int i = 0; i < 50; ++i) d.Send("RCPT TO:<anna@office.example>\r\n");
    d.Send("RCPT TO:<ANNA@office.example>\r\nRCPT TO:<bob@office.example>\r\nDATA\r\n");
    EXPECT_EQ(d.Send("once\r\n.\r\n"), "250 OK\r\n");
    EXPECT_EQ(home_.Messages(kAnnaBox).size(), 1u);
    EXPECT_EQ(home_.Messages(kBobBox).size(), 1u);
}

TEST_F(SmtpProtocolTest, UnknownPeerReachesLocalAccountsOnly) {
    auto smtp = Session(kSmtpSessionUnknown);
    Driver d(*smtp);
    d.Send("HELO outside\r\nMAIL FROM:<x@far.example>\r\n");
    EXPECT_EQ(d.Send("RCPT TO:<anna@office.example>\r\n"), "250 OK\r\n");
    // An unknown peer may not relay, so a domain other than the local one is refused with 550.
    EXPECT_EQ(d.Send("RCPT TO:<victim@far.example>\r\n"), "550 relaying denied\r\n");
    // A digits-only local part, which a known peer could use, is also refused for an unknown peer.
    EXPECT_EQ(d.Send("RCPT TO:<0123@office.example>\r\n"), "550 relaying denied\r\n");
    // Both replies come back from one Send because the DATA line and the body are processed in
    // order from the same input.
    EXPECT_EQ(d.Send("DATA\r\nhello\r\n.\r\n"), "354 Start mail input; end with <CRLF>.<CRLF>\r\n250 OK\r\n");
    ASSERT_EQ(home_.Messages(kAnnaBox).size(), 1u);
    EXPECT_EQ(home_.Messages(kAnnaBox)[0].recipients, (std::vector<std::string>{"<anna@office.example>"}));
    EXPECT_TRUE(home_.Messages(MBX_ID_OUTGOING).empty());

    // Every recipient refused: the end of data says so, nothing is stored.
    d.Send("MAIL FROM:<x@far.example>\r\nRCPT TO:<victim@far.example>\r\n");
    // With every recipient refused, DATA still gets 354; the refusal only shows at the end of
    // data.
    EXPECT_EQ(d.Send("DATA\r\nhello\r\n.\r\n"),
              "354 Start mail input; end with <CRLF>.<CRLF>\r\n500 syntax error. Missing RCPT keyword.\r\n");
    EXPECT_EQ(home_.Messages(kAnnaBox).size(), 1u);
}

// Each payload tries to end the data early and run a second transaction. None may: exactly one message
// is stored, holding the payload's bytes, and the only replies are 354 and one 250.
TEST_F(SmtpProtocolTest, SmugglingPayloadsStayInsideTheMessage) {
    // A complete second transaction to bob; if any early end were recognized, it would run and
    // store a copy in mailbox 8.
    const std::string smuggled = "MAIL FROM:<evil@x.example>\r\nRCPT TO:<bob@office.example>\r\nDATA\r\nforged\r\n";
    // The first three payloads mix bare LF and bare CR around the dot, so only CRLF.CRLF may end
    // the data. The last two put the dot mid-line right after runs of 4095 bytes, so only a reader
    // that cut lines at that length would see it at a line start.
    const std::vector<std::string> payloads = {
        "a\n.\r\n" + smuggled,
        "a\r.\n" + smuggled,
        "a\n.\n" + smuggled,
        std::string(4095, 'y') + ".\r\n" + smuggled,
        std::string(4093, 'y') + "\r\n" + std::string(4095, 'z') + ".\r\n" + smuggled,
    };
    uint32_t expected = 0;
    for (const auto& payload : payloads) {
        SCOPED_TRACE(payload.substr(0, 8));
        auto smtp = Session(kSmtpSessionKnown);
        // Round one sends everything in one call, since size + 200 exceeds the size of all, which
        // is payload plus 5 bytes; round two sends one byte per call. Both rounds reuse the same
        // session.
        for (size_t chunk : {payload.size() + 200, size_t{1}}) {
            Driver d(*smtp);
            d.Send("HELO pc\r\nMAIL FROM:<x@office.example>\r\nRCPT TO:<anna@office.example>\r\nDATA\r\n");
            // Delivered at once and byte by byte: the same result.
            std::string replies;
            std::string all = payload + "\r\n.\r\n";
            // Replies are gathered over every chunk, so a stray 354 or 250 emitted mid-stream
            // would show in the comparison.
            for (size_t i = 0; i < all.size(); i += chunk) replies += d.Send(all.substr(i, chunk));
            EXPECT_EQ(replies, "250 OK\r\n");
            // home_ outlives every session, so the count grows across rounds and payloads: 5
            // payloads times 2 rounds leave 10 messages in anna's box at the end.
            ++expected;
            auto anna = home_.Messages(kAnnaBox);
            ASSERT_EQ(anna.size(), expected);
            // The CRLF before the final dot belongs to the message, hence payload plus CRLF.
            EXPECT_EQ(Joined(anna.back().lines), payload + "\r\n");
            EXPECT_TRUE(home_.Messages(kBobBox).empty());
        }
    }
}

TEST_F(SmtpProtocolTest, LongCommandLinesAreAnsweredOnceAndNeverRunInParts) {
    auto smtp = Session(kSmtpSessionKnown);
    Driver d(*smtp);
    d.Send("HELO pc\r\n");
    // The tail of the line would be a valid command if the line were cut and run in pieces.
    std::string line = "NOOP " + std::string(100 * 1024, 'x') + "QUIT\r\n";
    EXPECT_EQ(d.Send(line), "500 Syntax error, command line too long\r\n");
    // The QUIT at the tail was not run, so no end was requested.
    EXPECT_FALSE(smtp->EndRequested());
    // The next normal command works, so the whole long line was discarded.
    EXPECT_EQ(d.Send("NOOP\r\n"), "250 OK\r\n");
}

TEST_F(SmtpProtocolTest, CapsAnswerWithoutLosingTheSession) {
    SmtpLimits limits;
    limits.maxMessageBytes = 1000;
    limits.maxRecipients = 3;
    auto smtp = Session(kSmtpSessionKnown, limits);
    Driver d(*smtp);
    d.Send("HELO pc\r\nMAIL FROM:<x@office.example>\r\n");
    // With maxRecipients 3, the first three RCPTs are accepted although they repeat one address;
    // the fourth gets 452 and the transaction stays open.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.Send("RCPT TO:<anna@office.example>\r\n"), "250 OK\r\n");
    EXPECT_EQ(d.Send("RCPT TO:<anna@office.example>\r\n"), "452 Too many recipients\r\n");
    d.Send("DATA\r\n");
    std::string reply;
    // 50 lines of 102 bytes come to 5100 bytes, past the 1000-byte cap; no reply comes during
    // data, and the cap is only reported at the end line.
    for (int i = 0; i < 50; ++i) reply += d.Send(std::string(100, 'b') + "\r\n");
    EXPECT_EQ(reply, "");
    EXPECT_EQ(d.Send(".\r\n"), "552 Requested mail action aborted: exceeded storage allocation\r\n");
    EXPECT_TRUE(home_.Messages(kAnnaBox).empty());

    // A path longer than 256 octets is refused; the session carries on with a normal message.
    d.Send("MAIL FROM:<x@office.example>\r\n");
    // The path holds 250 + 15 = 265 bytes between the brackets.
    EXPECT_EQ(d.Send("RCPT TO:<" + std::string(250, 'a') + "@office.example>\r\n"),
              "501 Syntax error in command arguments, <forward-path> expected\r\n");
    d.Send("RCPT TO:<anna@office.example>\r\nDATA\r\n");
    EXPECT_EQ(d.Send("small\r\n.\r\n"), "250 OK\r\n");
    EXPECT_EQ(home_.Messages(kAnnaBox).size(), 1u);
}

TEST_F(SmtpProtocolTest, EndOfDataChecks) {
    auto smtp = Session(kSmtpSessionKnown);
    Driver d(*smtp);
    d.Send("HELO pc\r\nMAIL FROM:<x@office.example>\r\n");
    // DATA without RCPT gets 354; the end line then says what was missing.
    EXPECT_EQ(d.Send("DATA\r\nbody\r\n.\r\n"),
              "354 Start mail input; end with <CRLF>.<CRLF>\r\n500 syntax error. Missing RCPT keyword.\r\n");
    d.Send("MAIL FROM:<x@office.example>\r\nRCPT TO:<anna@office.example>\r\n");
    // With a recipient but an empty body, the end line reports missing data instead of storing an
    // empty message.
    EXPECT_EQ(d.Send("DATA\r\n.\r\n"),
              "354 Start mail input; end with <CRLF>.<CRLF>\r\n500 syntax error. Missing message data.\r\n");
    // Neither transaction stored anything.
    EXPECT_TRUE(home_.Messages(kAnnaBox).empty());
}

TEST_F(SmtpProtocolTest, AFailedStoreIsNeverAnsweredWith250) {
    // The queue's folder name is taken by a file: the queue cannot be opened.
    FILE* f = std::fopen((home_.Root() + "/FFFFFFF0").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    auto smtp = Session(kSmtpSessionKnown);
    Driver d(*smtp);
    // Only a remote recipient is named, so the message must go to the queue that cannot be opened.
    d.Send("HELO pc\r\nMAIL FROM:<x@office.example>\r\nRCPT TO:<far@away.example>\r\nDATA\r\n");
    EXPECT_EQ(d.Send("text\r\n.\r\n"), "451 Requested action aborted: local error in processing\r\n");
}

TEST_F(SmtpProtocolTest, BinaryGarbageGetsRepliesAndLeavesTheSessionUsable) {
    auto smtp = Session(kSmtpSessionKnown);
    Driver d(*smtp);
    std::string garbage;
    // The byte sequence is fixed. Since 131 is odd, each run of 256 values holds every byte value
    // once, CR and LF included, so the input breaks into several command lines.
    for (int i = 0; i < 4000; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    // Each line the garbage splits into gets its own 500; 17 is the number of lines this exact
    // sequence yields.
    EXPECT_EQ(d.Send(garbage + "\r\n"), [] {
        std::string all;
        for (int i = 0; i < 17; ++i) all += "500 Syntax error, command unrecognized\r\n";
        return all;
    }());
    // Embedded NUL bytes do not let a HELO through: the whole line is one unrecognized command.
    EXPECT_EQ(d.Send(std::string("\0\0HELO\0x\r\n", 10)), "500 Syntax error, command unrecognized\r\n");
    // The session still accepts a proper HELO afterwards, so the garbage left no state behind.
    EXPECT_EQ(d.Send("HELO pc\r\n"), "250 gw.office.example\r\n");
}

TEST(SmtpFaxRecipient, Forms) {
    // Each case gives a path, the expected answer and the digits reported back. The answer is true
    // only when the domain equals either given domain, ignoring case, and the local part is digits
    // and commas. A blank or hyphen ends the number and makes the answer false, a leading plus
    // gives an empty number, and a path without a domain is never a fax.
    struct Case {
        const char* path;
        bool fax;
        const char* number;
    } cases[] = {
        {"<0123456,,12@OFFICE.EXAMPLE>", true, "0123456,,12"},
        {"<0123456@kestrix.lan>", true, "0123456"},
        {"<0123456@elsewhere.example>", false, "0123456"},
        {"<0123 456@office.example>", false, "0123"},
        {"<+39123@office.example>", false, ""},
        {"<0123-456@office.example>", false, "0123"},
        {"<0123>", false, "0123"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string number;
        // number is filled with the leading digit run even when the answer is false.
        EXPECT_EQ(IsFaxRecipient(c.path, "office.example", "kestrix.lan", &number), c.fax) << c.path;
        EXPECT_EQ(number, c.number) << c.path;
    }
}

}  // namespace
}  // namespace kx::mailserv_test
