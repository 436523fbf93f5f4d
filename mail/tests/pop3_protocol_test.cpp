/*
 * Runs the POP3 protocol through a test driver against a real store on disk and a fake session
 * context, comparing every reply byte for byte. The tests cover the USER/PASS state machine, the
 * transaction commands with sizes summed from stored lines, and the snapshot a session takes at
 * login. They also cover dot-stuffing of stored lines, provider-account mail merged at login, and
 * how bad user names and oversized or binary command lines are answered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/tests/session_test_support.h"

namespace kx::mailserv_test {
namespace {

class Pop3ProtocolTest : public ::testing::Test {
protected:
    // ctx_ is built from home_'s mailbox list, so home_ must stay declared before ctx_ to be
    // constructed first.
    Pop3ProtocolTest() : ctx_(home_.List()) {}

    // Stores messages into anna's maildrop; returns their ids.
    std::vector<uint32_t> Fill(const std::vector<std::vector<std::string>>& messages) {
        QVMbxList* list = home_.List();
        ::mkdir((home_.Root() + "/anna").c_str(), 0700);
        // The maildrop is opened with creation allowed inside the user directory made just above.
        // Every message is stored with the same sender and recipient and the recent flag.
        QVMbx* m = list->OpenMbxByName("anna\\INBOX", true);
        std::vector<uint32_t> ids;
        for (const auto& lines : messages) {
            uint32_t id = 0;
            std::vector<std::string> rcpts{"<anna@office.example>"};
            EXPECT_TRUE(m->CreateMsg(id, std::string("h"), std::string("<a@b.c>"), &rcpts, lines, MsgFlagRecent));
            ids.push_back(id);
        }
        m->Release();
        return ids;
    }
    uint32_t Count() { return static_cast<uint32_t>(home_.Messages("anna\\INBOX").size()); }

    std::string Login(Driver<Pop3Protocol>& d) {
        d.Send("USER anna\r\n");
        return d.Send("PASS secret\r\n");
    }

    StoreHome home_;
    FakePop3Context ctx_;
};

// Command words are case-insensitive and PASS arguments are trimmed, but the user name is matched
// exactly. A wrong password sends the session back to expecting USER, and CAPA and APOP are not
// recognised.
TEST_F(Pop3ProtocolTest, AuthorizationRules) {
    Pop3Protocol pop(ctx_, 3);
    Driver d(pop);
    EXPECT_EQ(pop.Greeting(), "+OK gw.office.example POP3 server ready\r\n");
    struct Step {
        const char* send;
        const char* reply;
    } steps[] = {
        {"STAT\r\n", "-ERR syntax error in command sequence, not logged\r\n"},
        {"CAPA\r\n", "-ERR syntax error, command not recognized\r\n"},
        {"APOP anna 0123\r\n", "-ERR syntax error, command not recognized\r\n"},
        {"PASS secret\r\n", "-ERR syntax error in command sequence, USER expected\r\n"},
        {"USER\r\n", "-ERR syntax error in command arguments, user name expected\r\n"},
        {"USER bob\r\n", "-ERR sorry, bob doesn't get his mail here\r\n"},
        {"USER Anna\r\n", "-ERR sorry, Anna doesn't get his mail here\r\n"},
        {"user anna\r\n", "+OK hello anna\r\n"},
        {"PASS Secret\r\n", "-ERR invalid password\r\n"},
        {"PASS secret\r\n", "-ERR syntax error in command sequence, USER expected\r\n"},
        {"USER anna\r\n", "+OK hello anna\r\n"},
        {"pass   secret  \r\n", "+OK anna maildrop has 0 message (0 bytes)\r\n"},
        {"USER anna\r\n", "-ERR syntax error in command sequence, already logged\r\n"},
        {"NOOP\r\n", "+OK\r\n"},
        {"QUIT\r\n", "+OK gw.office.example POP3 server signing off (maildrop empty)\r\n"},
    };
    for (const auto& s : steps) EXPECT_EQ(d.Send(s.send), s.reply) << s.send;
    EXPECT_TRUE(pop.EndRequested());
    // The password never reaches the traffic log.
    for (const auto& line : ctx_.traffic) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// With an empty stored password, a PASS with no argument logs in.
TEST_F(Pop3ProtocolTest, EmptyPasswordLogsInWithABarePass) {
    ctx_.password = "";
    Pop3Protocol pop(ctx_, 3);
    Driver d(pop);
    d.Send("USER anna\r\n");
    EXPECT_EQ(d.Send("PASS\r\n"), "+OK anna maildrop has 0 message (0 bytes)\r\n");
}

// Message sizes are the stored line lengths summed: 14 + 2 + 8 = 24, 14 + 2 + 16 = 32 and 16 + 2 +
// 3 = 21, which is 77 in all.
TEST_F(Pop3ProtocolTest, TransactionCommands) {
    auto ids = Fill({{"Subject: one\r\n", "\r\n", "body 1\r\n"},
                     {"Subject: two\r\n", "\r\n", "b1\r\n", "b2\r\n", "b3\r\n", "b4\r\n"},
                     {"Subject: three\r\n", "\r\n", "x\r\n"}});
    Pop3Protocol pop(ctx_, 3);
    Driver d(pop);
    EXPECT_EQ(Login(d), "+OK anna maildrop has 3 message (77 bytes)\r\n");
    QVMbx* m = home_.List()->OpenMbxByName("anna\\INBOX", false);
    uint32_t validity = 0;
    m->GetUIDValidity(validity);
    m->Release();
    char uid2[32];
    // UIDL answers with the mailbox's UID validity and the message id, each as eight upper-case
    // hex digits joined by a dash.
    std::snprintf(uid2, sizeof uid2, "%08X-%08X", validity, ids[1]);

    // A number past 32 bits (2^32 + 2) is not wrapped to 2, and TOP without a count sends two body
    // lines. LAST is the highest number retrieved. Deleted messages drop out of STAT and LIST (77
    // - 32 = 45), and RSET clears both the marks and LAST.
    struct Step {
        std::string send;
        std::string reply;
    } steps[] = {
        {"STAT\r\n", "+OK 3 77\r\n"},
        {"LIST\r\n", "+OK 3 messages (77 bytes)\r\n1 24\r\n2 32\r\n3 21\r\n.\r\n"},
        {"LIST 0\r\n", "-ERR no such message\r\n"},
        {"LIST 4\r\n", "-ERR no such message\r\n"},
        {"LIST 4294967298\r\n", "-ERR no such message\r\n"},
        {"LIST 2\r\n", "+OK 2 32\r\n"},
        {"RETR\r\n", "-ERR syntax error, specify message number\r\n"},
        {"RETR 0\r\n", "-ERR no such message\r\n"},
        {"RETR 3\r\n", "+OK 21 bytes\r\nSubject: three\r\n\r\nx\r\n.\r\n"},
        {"RETR 1\r\n", "+OK 24 bytes\r\nSubject: one\r\n\r\nbody 1\r\n.\r\n"},
        {"LAST\r\n", "+OK 3\r\n"},
        {"TOP 2 0\r\n", "+OK top of message follows\r\nSubject: two\r\n\r\n.\r\n"},
        {"TOP 2 3\r\n", "+OK top of message follows\r\nSubject: two\r\n\r\nb1\r\nb2\r\nb3\r\n.\r\n"},
        {"TOP 2\r\n", "+OK top of message follows\r\nSubject: two\r\n\r\nb1\r\nb2\r\n.\r\n"},
        {"UIDL 2\r\n", std::string("+OK 2 ") + uid2 + "\r\n"},
        {"DELE 2\r\n", "+OK message 2 deleted\r\n"},
        {"DELE 2\r\n", "-ERR message 2 already deleted\r\n"},
        {"RETR 2\r\n", "-ERR message 2 deleted\r\n"},
        {"LIST 2\r\n", "-ERR message 2 deleted\r\n"},
        {"STAT\r\n", "+OK 2 45\r\n"},
        {"LIST\r\n", "+OK 2 messages (45 bytes)\r\n1 24\r\n3 21\r\n.\r\n"},
        {"RSET\r\n", "+OK anna maildrop has 3 message (77 bytes)\r\n"},
        {"LAST\r\n", "+OK 0\r\n"},
        {"STAT\r\n", "+OK 3 77\r\n"},
        {"DELE 1\r\n", "+OK message 1 deleted\r\n"},
        {"QUIT\r\n", "+OK gw.office.example POP3 server signing off (2 messages left)\r\n"},
    };
    for (const auto& s : steps) EXPECT_EQ(d.Send(s.send), s.reply) << s.send;
    // QUIT removed only message 1; message 2, deleted before RSET, survived.
    auto left = home_.Messages("anna\\INBOX");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(Joined(left[0].lines), "Subject: two\r\n\r\nb1\r\nb2\r\nb3\r\nb4\r\n");
}

// A session that ends without QUIT removes nothing, and the next session starts with no deletion
// marks.
TEST_F(Pop3ProtocolTest, MarksOfALostSessionAreGoneAtTheNextLogin) {
    Fill({{"a\r\n"}, {"b\r\n"}});
    {
        Pop3Protocol pop(ctx_, 3);
        Driver d(pop);
        Login(d);
        // Both commands arrive in one send, and their replies come back concatenated in order.
        EXPECT_EQ(d.Send("DELE 1\r\nDELE 2\r\n"), "+OK message 1 deleted\r\n+OK message 2 deleted\r\n");
        pop.ConnectionEnded();
    }
    EXPECT_EQ(Count(), 2u);
    Pop3Protocol pop(ctx_, 4);
    Driver d(pop);
    EXPECT_EQ(Login(d), "+OK anna maildrop has 2 message (6 bytes)\r\n");
    EXPECT_EQ(d.Send("STAT\r\n"), "+OK 2 6\r\n");
}

// Mail that arrives, or is removed by another reader, during a session changes nothing the client
// sees: numbers stay, and QUIT deletes exactly the messages this session marked.
TEST_F(Pop3ProtocolTest, MessageNumbersBelongToTheSessionSnapshot) {
    auto ids = Fill({{"one\r\n"}, {"two\r\n"}, {"three\r\n"}});
    Pop3Protocol pop(ctx_, 3);
    Driver d(pop);
    Login(d);
    QVMbx* m = home_.List()->OpenMbxByName("anna\\INBOX", false);
    ASSERT_TRUE(m->DeleteMsg(ids[0]));  // another reader takes message 1
    m->Release();
    Fill({{"four\r\n"}});

    EXPECT_EQ(d.Send("RETR 2\r\n"), "+OK 5 bytes\r\ntwo\r\n.\r\n");
    // A message removed by another reader keeps its number but can no longer be read. LIST still
    // reports the login-time sizes 5 + 5 + 7 = 17, and the newly arrived fourth message stays
    // invisible.
    EXPECT_EQ(d.Send("RETR 1\r\n"), "-ERR message 1 internal error\r\n");
    EXPECT_EQ(d.Send("LIST\r\n"), "+OK 3 messages (17 bytes)\r\n1 5\r\n2 5\r\n3 7\r\n.\r\n");
    EXPECT_EQ(d.Send("DELE 3\r\n"), "+OK message 3 deleted\r\n");
    EXPECT_EQ(d.Send("QUIT\r\n"), "+OK gw.office.example POP3 server signing off (2 messages left)\r\n");
    auto left = home_.Messages("anna\\INBOX");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(Joined(left[0].lines), "two\r\n");
    EXPECT_EQ(Joined(left[1].lines), "four\r\n");
}

// Each line starting with a dot gets one more dot, and a bare LF also ends a line. The ten x's
// have no line end, so they join ".continued" and that dot is not stuffed. A last line without a
// line end gets CRLF before the terminator.
TEST_F(Pop3ProtocolTest, StoredDotLinesAreStuffedOnOutput) {
    Fill({{"Subject: dots\r\n", "\r\n", ".\r\n", "..two\r\n", "a\n", ".after bare lf\r\n",
           std::string(10, 'x'), ".continued\r\n", "no end"}});
    Pop3Protocol pop(ctx_, 3);
    Driver d(pop);
    Login(d);
    std::string reply = d.Send("RETR 1\r\n");
    const std::string body = "Subject: dots\r\n\r\n..\r\n...two\r\na\n..after bare lf\r\nxxxxxxxxxx.continued\r\nno end\r\n.\r\n";
    ASSERT_GT(reply.size(), body.size());
    EXPECT_EQ(reply.substr(reply.find("\r\n") + 2), body);
    // TOP 1 1 sends the header, the blank line and the first body line, stuffed the same way.
    EXPECT_EQ(d.Send("TOP 1 1\r\n"), "+OK top of message follows\r\nSubject: dots\r\n\r\n..\r\n.\r\n");
}

// Login moves mail from the context's provider accounts into the maildrop and empties the account
// store. It appends that mail after local mail in account order, giving 7 + 15 + 16 = 38 bytes and
// making account 43's message number 3.
TEST_F(Pop3ProtocolTest, ProviderAccountMailMovesIntoTheMaildropAtLogin) {
    Fill({{"local\r\n"}});
    home_.Deliver(42, {"from provider\r\n"});
    home_.Deliver(43, {"second account\r\n"});
    ctx_.accountIds = {42, 43};
    Pop3Protocol pop(ctx_, 3);
    Driver d(pop);
    EXPECT_EQ(Login(d), "+OK anna maildrop has 3 message (38 bytes)\r\n");
    EXPECT_TRUE(home_.Messages(42).empty());
    EXPECT_EQ(d.Send("RETR 3\r\n"), "+OK 16 bytes\r\nsecond account\r\n.\r\n");
}

TEST_F(Pop3ProtocolTest, AUserNameThatLeavesTheStoreIsRefused) {
    ctx_.user = "..";
    Pop3Protocol pop(ctx_, 3);
    Driver d(pop);
    d.Send("USER ..\r\n");
    // A user name of ".." fails when its maildrop is locked, and the session stays logged out.
    EXPECT_EQ(d.Send("PASS secret\r\n"), "-ERR unable to lock ..'s maildrop\r\n");
    EXPECT_FALSE(pop.LoggedIn());
}

// A 100 KiB command line and a line of control, 0xFF and NUL bytes each get an error reply, and
// the session still accepts USER afterwards.
TEST_F(Pop3ProtocolTest, LongAndBinaryLinesGetRepliesAndTheSessionGoesOn) {
    Pop3Protocol pop(ctx_, 3);
    Driver d(pop);
    EXPECT_EQ(d.Send("USER " + std::string(100 * 1024, 'a') + "\r\n"), "-ERR syntax error, command line too long\r\n");
    EXPECT_EQ(d.Send(std::string("\x01\xFF\0\r\n", 5)), "-ERR syntax error, command not recognized\r\n");
    EXPECT_EQ(d.Send("USER anna\r\n"), "+OK hello anna\r\n");
}

}  // namespace
}  // namespace kx::mailserv_test
