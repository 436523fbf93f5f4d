// Sessions over real loopback sockets: the two threads, the queue between them, the idle time, the
// session limit and the module's stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "mail/pop3/pop3_session.h"
#include "mail/session/mail_server_module.h"
#include "mail/smtp/smtp_session.h"
#include "mail/tests/session_test_support.h"

namespace kx::mailserv_test {
namespace {

using Clock = std::chrono::steady_clock;

// A client socket with line reading and a deadline on every read.
class Client {
public:
    // The Client owns `fd` and closes it in its destructor.
    explicit Client(int fd) : fd_(fd) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    void Send(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            // A short write loops, and any error ends Send silently.
            ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    // Reads until `count` line feeds arrived, the peer closed, or the deadline passed.
    std::string ReadLines(int count, int timeoutMs = 5000) {
        // One deadline covers all the reads of this call, not each read separately.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Lines() < count) {
            if (!Fill(deadline)) break;
        }
        std::string out;
        int seen = 0;
        size_t i = 0;
        // The scan stops just past the `count`-th '\n', so later bytes stay in `buf_` for the next
        // call. If fewer lines arrived, everything buffered is returned.
        for (; i < buf_.size() && seen < count; ++i)
            if (buf_[i] == '\n') ++seen;
        out = buf_.substr(0, i);
        buf_.erase(0, i);
        return out;
    }
    // True when the peer closes within the deadline (whatever else arrives is kept).
    bool ClosedWithin(int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!eof_)
            if (!Fill(deadline)) return eof_;
        return true;
    }
    const std::string& Pending() const { return buf_; }
    void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

private:
    int Lines() const {
        int n = 0;
        for (char c : buf_) n += c == '\n';
        return n;
    }
    // Each call recomputes the time left, so repeated calls share one deadline. It returns false
    // when time is up, when poll times out or fails, or at end of stream.
    bool Fill(Clock::time_point deadline) {
        if (eof_) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        // recv returning 0 (peer closed) or an error both mark end of stream, and every later Fill
        // returns false at once.
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buf_.append(tmp, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    std::string buf_;
    bool eof_ = false;
};

class SessionModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The address has port 0 because `a` is zeroed, so the kernel picks a free port, which
        // getsockname then reads back.
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // A backlog of 64 covers the seventeen connections of the session-limit test.
        ASSERT_EQ(::listen(listen_, 64), 0);
        ASSERT_TRUE(smtp_.Init());
        ASSERT_TRUE(pop3_.Init());
    }
    // Both modules are terminated before the listening socket is closed.
    void TearDown() override {
        smtp_.Terminate();
        pop3_.Terminate();
        ::close(listen_);
    }

    // Connects a client and hands the accepted socket to the module as the listener would.
    std::unique_ptr<Client> Connect(MailServerModule& module, int type, uint32_t idleMs = 5000) {
        int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // The test accepts the connection itself and passes the accepted socket with the peer's
        // address and port in host order, standing in for a listener.
        int s = ::accept(listen_, reinterpret_cast<sockaddr*>(&peer), &len);
        EXPECT_GE(s, 0);
        QVMbxList* store = home_.List();
        auto* accounts = &accounts_;
        // The factory is called with the session number. The POP3 fake keeps its defaults, user
        // "anna" with password "secret".
        if (type == kPop3Session) {
            module.AcceptSession(type, s, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                                 [store](uint32_t no) {
                                     return std::make_unique<Pop3SessionProtocol>(
                                         std::make_unique<FakePop3Context>(store), no);
                                 },
                                 idleMs);
        } else {
            module.AcceptSession(type, s, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                                 [store, type, accounts](uint32_t no) {
                                     auto ctx = std::make_unique<FakeSmtpContext>(store);
                                     // Each SMTP context gets its own copy of `accounts_` when the
                                     // session is made.
                                     ctx->accounts = *accounts;
                                     return std::make_unique<SmtpSessionProtocol>(std::move(ctx), type, no);
                                 },
                                 idleMs);
        }
        return std::make_unique<Client>(c);
    }

    StoreHome home_;
    std::map<std::string, uint32_t> accounts_{{"anna@office.example", 7}};
    MailServerModule smtp_{"SMTP", "SMTPSESS", TraceSmtpServer};
    MailServerModule pop3_{"POP3", "POP3SESS", TracePop3Server};
    int listen_ = -1;
    uint16_t port_ = 0;
};

const std::string kGreeting = "220 gw.office.example Simple Mail Transfer Service Ready\r\n";

TEST_F(SessionModuleTest, PipelinedCommandsAreAllAnsweredInOrder) {
    auto c = Connect(smtp_, kSmtpSessionKnown);
    EXPECT_EQ(c->ReadLines(1), kGreeting);
    // Everything in one write: nothing may be dropped while the first command is being handled.
    c->Send("HELO pc\r\nMAIL FROM:<a@x.example>\r\nRCPT TO:<anna@office.example>\r\nDATA\r\nhi\r\n.\r\nQUIT\r\n");
    // Six replies come back: HELO, MAIL, RCPT, DATA, the end of data, and QUIT. The body line "hi"
    // gets no reply.
    EXPECT_EQ(c->ReadLines(6),
              "250 gw.office.example\r\n250 OK\r\n250 OK\r\n354 Start mail input; end with <CRLF>.<CRLF>\r\n"
              "250 OK\r\n221 gw.office.example Service closing transmission channel\r\n");
    EXPECT_TRUE(c->ClosedWithin(5000));
    EXPECT_EQ(home_.Messages(7).size(), 1u);
}

TEST_F(SessionModuleTest, WhatAClientSentBeforeClosingIsStillHandled) {
    home_.Deliver(1, {"x\r\n"});  // so the fake's maildrop has something to delete
    ::mkdir((home_.Root() + "/anna").c_str(), 0700);
    // A second mailbox, "anna\INBOX", gets one message, which "DELE 1" must remove.
    QVMbx* inbox = home_.List()->OpenMbxByName("anna\\INBOX", true);
    uint32_t id;
    std::vector<std::string> lines{"one\r\n"};
    ASSERT_TRUE(inbox->CreateMsg(id, std::nullopt, std::nullopt, nullptr, lines, 0));
    inbox->Release();
    auto c = Connect(pop3_, kPop3Session);
    c->ReadLines(1);
    c->Send("USER anna\r\nPASS secret\r\nDELE 1\r\nQUIT\r\n");
    // The half-close sends end of stream right after the commands, yet all four must still be
    // answered and the deletion kept.
    c->ShutdownWrite();
    std::string replies = c->ReadLines(4);
    EXPECT_NE(replies.find("+OK message 1 deleted\r\n"), std::string::npos) << replies;
    EXPECT_TRUE(c->ClosedWithin(5000));
    EXPECT_TRUE(home_.Messages("anna\\INBOX").empty());
}

TEST_F(SessionModuleTest, SilentClientIsDroppedAfterTheIdleTimeWithoutAReply) {
    // An idle time of 300 ms; the 250 ms check below leaves slack for timer granularity.
    auto c = Connect(smtp_, kSmtpSessionKnown, 300);
    EXPECT_EQ(c->ReadLines(1), kGreeting);
    c->Send("HELO pc\r\n");
    EXPECT_EQ(c->ReadLines(1), "250 gw.office.example\r\n");
    auto start = Clock::now();
    EXPECT_TRUE(c->ClosedWithin(5000));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
    // The timeout closes the connection without sending any reply text.
    EXPECT_EQ(c->Pending(), "");
    EXPECT_EQ(smtp_.LiveSessions(), 0u);
}

TEST_F(SessionModuleTest, SeventeenthSessionIsClosedUntilOneEnds) {
    std::vector<std::unique_ptr<Client>> clients;
    // Sixteen sessions fill the SMTP module, so the next accepted one is closed without a byte.
    for (int i = 0; i < 16; ++i) {
        clients.push_back(Connect(smtp_, kSmtpSessionKnown));
        EXPECT_EQ(clients.back()->ReadLines(1), kGreeting) << i;
    }
    EXPECT_EQ(smtp_.LiveSessions(), 16u);
    auto refused = Connect(smtp_, kSmtpSessionKnown);
    EXPECT_TRUE(refused->ClosedWithin(5000));
    EXPECT_EQ(refused->Pending(), "");  // not a byte, not even a greeting

    // The POP3 server has its own sixteen.
    auto pop = Connect(pop3_, kPop3Session);
    EXPECT_EQ(pop->ReadLines(1), "+OK gw.office.example POP3 server ready\r\n");

    clients[3]->Send("QUIT\r\n");
    EXPECT_EQ(clients[3]->ReadLines(1), "221 gw.office.example Service closing transmission channel\r\n");
    EXPECT_TRUE(clients[3]->ClosedWithin(5000));
    // The ended session is purged at the next accept, which then succeeds.
    for (int i = 0; i < 200 && smtp_.LiveSessions() != 15u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto next = Connect(smtp_, kSmtpSessionKnown);
    EXPECT_EQ(next->ReadLines(1), kGreeting);
}

TEST_F(SessionModuleTest, DisconnectMidDataStoresNothingAndOthersGoOn) {
    auto a = Connect(smtp_, kSmtpSessionKnown);
    auto b = Connect(smtp_, kSmtpSessionKnown);
    a->ReadLines(1);
    b->ReadLines(1);
    a->Send("HELO pc\r\nMAIL FROM:<a@x.example>\r\nRCPT TO:<anna@office.example>\r\nDATA\r\n");
    a->ReadLines(4);
    a->Send("Subject: cut\r\n\r\npartial line without end");
    // Destroying the client closes its socket in the middle of DATA, after an unterminated line.
    a.reset();  // gone mid-data
    b->Send("HELO pc\r\nNOOP\r\n");
    EXPECT_EQ(b->ReadLines(2), "250 gw.office.example\r\n250 OK\r\n");
    // This polls up to one second until only session b remains.
    for (int i = 0; i < 200 && smtp_.LiveSessions() != 1u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(smtp_.LiveSessions(), 1u);
    EXPECT_TRUE(home_.Messages(7).empty());
}

TEST_F(SessionModuleTest, TerminateEndsBusyAndIdleSessionsAtOnce) {
    // A 60-second idle time means only Terminate can close these within the test. The three-second
    // bound shows it does not wait for idle or busy sessions.
    auto idle = Connect(smtp_, kSmtpSessionKnown, 60000);
    auto mid = Connect(smtp_, kSmtpSessionKnown, 60000);
    auto pop = Connect(pop3_, kPop3Session, 60000);
    idle->ReadLines(1);
    mid->ReadLines(1);
    pop->ReadLines(1);
    mid->Send("HELO pc\r\nMAIL FROM:<a@x.example>\r\nRCPT TO:<anna@office.example>\r\nDATA\r\nsome text\r\n");
    mid->ReadLines(4);
    auto start = Clock::now();
    smtp_.Terminate();
    pop3_.Terminate();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(idle->ClosedWithin(2000));
    EXPECT_TRUE(mid->ClosedWithin(2000));
    EXPECT_TRUE(pop->ClosedWithin(2000));
    // The text sent after DATA is never stored, since the message was not finished.
    EXPECT_TRUE(home_.Messages(7).empty());
}

TEST_F(SessionModuleTest, ASecondModuleOnTheSameHomeCannotStart) {
    // The second module uses the same names on the same home as `smtp_`, which is already
    // initialised, so its Init fails.
    MailServerModule second{"SMTP", "SMTPSESS", TraceSmtpServer};
    EXPECT_FALSE(second.Init());
    // It refuses connections without touching the first one's sessions.
    auto c = Connect(second, kSmtpSessionKnown);
    // A session handed to the module that failed to start is closed without any greeting.
    EXPECT_TRUE(c->ClosedWithin(2000));
    EXPECT_EQ(c->Pending(), "");
}

}  // namespace
}  // namespace kx::mailserv_test
