// Listener rows end to end inside one process: real sockets on 127.0.0.1, the document's start and stop,
// the rights test, and the hand-offs to the mail system and the relay.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/core/address_utils.h"
#include "engine/core/basic_main_window.h"
#include "engine/core/engine_doc.h"
#include "engine/core/engine_texts.h"
#include "engine/core/settings_exchange.h"
#include "engine/listen/listen_socket_udp.h"
#include "engine/tests/support/net_helpers.h"
#include "engine/tests/support/temp_home.h"
#include "platform/base/record.h"
#include "platform/net/async_socket.h"
#include "platform/registry/registry.h"

namespace kx {
namespace {

using test::WaitFor;

// A document whose directory answers are set by the test.
class TestDoc : public EngineDoc {
public:
    // When a test sets lookup, it answers every text lookup; otherwise the base document answers.
    std::function<int(const char*, ClientInfo*)> lookup;
    int LookupClientByAddressText(const char* text, ClientInfo* out) override {
        return lookup ? lookup(text, out) : EngineDoc::LookupClientByAddressText(text, out);
    }
};

// One hand-off to a mail accept callback, as recorded by RecordAccept.
struct MailCall {
    int sessionType;
    uint32_t peer;
    std::string name;
    int row;
};
// Accept callbacks and the test thread both reach g_mailCalls, so every access takes g_mailMu.
std::mutex g_mailMu;
std::vector<MailCall> g_mailCalls;

// Matches the mail module accept signature. It records the session type, peer, client name (empty
// when ci is null) and row, then closes the descriptor.
int RecordAccept(int sessionType, int fd, uint32_t peer, EngineDoc*, const ClientInfo* ci, int row) {
    {
        std::lock_guard<std::mutex> g(g_mailMu);
        g_mailCalls.push_back({sessionType, peer, ci ? std::string(FieldText(ci->name)) : "", row});
    }
    close(fd);  // the mail system owns the socket
    return 0;
}

// Returns a copy taken under the lock, so callers read it without holding g_mailMu.
std::vector<MailCall> MailCalls() {
    std::lock_guard<std::mutex> g(g_mailMu);
    return g_mailCalls;
}

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Listeners bind to loopback during a test; TearDown sets the default back to "".
        SetDefaultBindAddress("127.0.0.1");
        reg_.LoadFromText("");
        ApplySettingsDefaults(cfg_);
        // Clearing from_cli on every default row leaves only the rows set by Row with a client
        // port.
        for (ProtocolEntry& row : cfg_.ProtocolTable) row.from_cli = 0;  // only the rows a test sets
        console_.SetEchoToStderr(false);
        std::lock_guard<std::mutex> g(g_mailMu);
        g_mailCalls.clear();
    }
    // The window is dropped first, then the document is closed and destroyed, the same order the
    // shutdown test checks.
    void TearDown() override {
        window_.reset();
        if (doc_) doc_->OnCloseDocument();
        doc_.reset();
        SetDefaultBindAddress("");
    }

    // The client port and the server port are set to the same value; a test may overwrite to_srv
    // afterwards.
    void Row(int i, uint16_t port, uint32_t type, const char* sign) {
        ProtocolEntry& r = cfg_.ProtocolTable[i];
        r.from_cli = r.to_srv = port;
        r.type = type;
        SetFieldText(r.sign, sign);
    }

    // cfg_ goes through ExchangeSettings with reg_ before the document exists. The document is
    // then given reg_, the console, the mail modules and the topic hooks, and OnNewDocument comes
    // last, once the window also exists.
    void Start() {
        ExchangeSettings(0, cfg_, reg_);
        doc_ = std::make_unique<TestDoc>();
        doc_->SetRegistry(&reg_);
        doc_->SetConsoleHooks(&console_);
        doc_->SetMailModules(mail_);
        doc_->SetTopicHooks(topics_);
        // lookup_ is copied only if the test set it, so otherwise the base lookups grant all
        // rights.
        if (lookup_) doc_->lookup = lookup_;
        window_ = std::make_unique<BasicMainWindow>(doc_.get(), &console_);
        doc_->OnNewDocument();
    }

    std::string Log() { return test::ReadFile(std::string(FieldText(doc_->Settings.PathLogFile))); }
    // The log is written from listener threads, so LogHas polls with WaitFor instead of reading
    // once.
    bool LogHas(const std::string& text) {
        return WaitFor([&] { return Log().find(text) != std::string::npos; });
    }

    // Declared first, so it is built before and destroyed after every other member.
    test::TempHome home_;
    Registry reg_;
    HeadlessConsoleHooks console_;
    EngineSettings cfg_{};
    MailModuleTable mail_;
    EngineTopicHooks topics_;
    std::function<int(const char*, ClientInfo*)> lookup_;
    std::unique_ptr<TestDoc> doc_;
    std::unique_ptr<BasicMainWindow> window_;
};

TEST(DefaultLookups, EveryClientGetsAllRights) {
    EngineDoc doc;
    ClientInfo ci{};
    EXPECT_EQ(doc.LookupClientByAddress(0xC0A8010A, &ci), 1);
    EXPECT_EQ(FieldText(ci.name), "192.168.1.10");
    EXPECT_EQ(ci.rights, 0x7DFF);
    EXPECT_EQ(ci.extraRights, 0x7DFF);
    EXPECT_EQ(ci.found, 1);
    ClientInfo byText{};
    EXPECT_EQ(doc.LookupClientByAddressText("10.0.0.7", &byText), 1);
    EXPECT_EQ(FieldText(byText.name), "10.0.0.7");
    EXPECT_EQ(byText.extraRights, 0x7DFF);
    MailAccountEntry entry{};
    EXPECT_EQ(doc.FirstMailAccount(&entry, nullptr), -1);
    EXPECT_EQ(doc.NextMailAccount(&entry, nullptr), -1);
    EXPECT_EQ(doc.GetDetailPane(), nullptr);
}

// The row type's high part picks the transport, 0x2xxxx for TCP and 0x1xxxx for UDP. The low bits
// are the protocol bit handed to relays, such as 0x1 for http.
TEST_F(ListenerTest, RowsWithAPortListenTcpOrUdpAndOthersStayOff) {
    uint16_t tcp = test::FreeTcpPort(), udp = test::FreeUdpPort();
    Row(0, tcp, 0x20001, "http");
    Row(9, udp, 0x10100, "dns");
    Start();
    for (int i = 0; i < kProtocolRows; ++i) EXPECT_EQ(doc_->IsListening(i), i == 0 || i == 9) << i;
    EXPECT_TRUE(console_.MessageBoxes().empty());
    int fd = test::ConnectLoopback(tcp);
    ASSERT_GE(fd, 0);
    close(fd);
    // The UDP port is taken by the row.
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(udp);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind fails because row 9 already holds the UDP port.
    EXPECT_NE(bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(u);
}

// The blocker holds the first port before Start. Row 0 then fails with exactly one message box and
// a matching log line, while row 1 still listens.
TEST_F(ListenerTest, PortInUseIsReportedAndTheOtherRowsRun) {
    uint16_t taken = test::FreeTcpPort(), good = test::FreeTcpPort();
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(taken);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    Row(0, taken, 0x20001, "http");
    Row(1, good, 0x24000, "https");
    Start();
    EXPECT_FALSE(doc_->IsListening(0));
    EXPECT_TRUE(doc_->IsListening(1));
    auto boxes = console_.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(FormatPortText(TEXT_PORT_IN_USE, taken)), std::string::npos) << boxes[0];
    EXPECT_NE(Log().find(FormatPortText(TEXT_PORT_IN_USE, taken)), std::string::npos);
    close(blocker);
}

// StartListener on a running row returns non-null each time, even with a client still connected.
// The port keeps accepting until StopListener.
TEST_F(ListenerTest, RestartingARowRebindsItsPort) {
    uint16_t port = test::FreeTcpPort();
    Row(0, port, 0x20001, "http");
    Start();
    for (int round = 0; round < 5; ++round) {
        // A connection still open keeps nothing from binding again.
        int fd = test::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        EXPECT_NE(doc_->StartListener(0), nullptr) << round;
        close(fd);
    }
    EXPECT_TRUE(console_.MessageBoxes().empty());
    int fd = test::ConnectLoopback(port);
    EXPECT_GE(fd, 0);
    close(fd);
    doc_->StopListener(0);
    EXPECT_FALSE(doc_->IsListening(0));
}

TEST_F(ListenerTest, RefusedClientIsLoggedAndClosed) {
    uint16_t port = test::FreeTcpPort();
    // The fax bit 0x8000 is not in 0x7DFF, whose top bit is 0x4000, so the client is refused.
    Row(13, port, 0x28000, "fax");  // the default rights do not cover the fax channel
    Start();
    int fd = test::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    // The refused socket is closed by the listener within 15 s.
    EXPECT_TRUE(test::WaitPeerClosed(fd, 15000));
    close(fd);
    std::string line = FormatRefusalText("127.0.0.1", port, "fax");
    EXPECT_TRUE(LogHas(line)) << Log();
    // The line also reached the traffic view through the main window.
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& l : console_.TrafficLines())
            if (l.find(line) != std::string::npos) return true;
        return false;
    }));
}

// A lookup returning 0 makes every client unknown. HTTP refuses it, but SMTP hands it to
// SMTPAcceptSession as an unknown session.
TEST_F(ListenerTest, UnknownClientsOnlyPassOnSmtp) {
    uint16_t http = test::FreeTcpPort(), smtp = test::FreeTcpPort();
    Row(0, http, 0x20001, "http");
    Row(5, smtp, 0x20010, "smtp");
    mail_.SMTPAcceptSession = &RecordAccept;
    lookup_ = [](const char*, ClientInfo*) { return 0; };  // a directory that knows nobody
    Start();
    int h = test::ConnectLoopback(http);
    EXPECT_TRUE(test::WaitPeerClosed(h, 15000));
    close(h);
    EXPECT_TRUE(LogHas(FormatRefusalText("127.0.0.1", http, "http")));

    int s = test::ConnectLoopback(smtp);
    ASSERT_TRUE(WaitFor([] { return !MailCalls().empty(); }));
    close(s);
    MailCall call = MailCalls()[0];
    EXPECT_EQ(call.sessionType, SESSION_SMTP_UNKNOWN);
    EXPECT_EQ(call.name, "127.0.0.1");  // the client text stands in for the unknown name
    EXPECT_EQ(call.peer, 0x7F000001u);
    EXPECT_EQ(call.row, 5);
}

TEST_F(ListenerTest, OutsideClientGetsTheRightsOfTheEntryHolding0000) {
    uint16_t port = test::FreeTcpPort();
    Row(0, port, 0x20001, "http");
    cfg_.intranet_first = 0x0A000000;  // 127.0.0.1 lies outside
    cfg_.intranet_last = 0x0AFFFFFF;
    std::vector<std::string> asked;
    std::mutex mu;
    lookup_ = [&](const char* text, ClientInfo* out) {
        std::lock_guard<std::mutex> g(mu);
        asked.push_back(text);
        if (std::strcmp(text, "0.0.0.0") != 0) return 0;
        // 0x1 is the http bit of type 0x20001, so these rights let the connection reach the relay.
        out->extraRights = 0x1;
        out->found = 1;
        return 1;
    };
    std::atomic<int> relayed{0};
    // The relay hook owns the descriptor and closes it; returning true accepts the hand-off.
    topics_.StartRelay = [&](RelayHandOff&& h) {
        close(h.socketFd);
        ++relayed;
        return true;
    };
    Start();
    int fd = test::ConnectLoopback(port);
    ASSERT_TRUE(WaitFor([&] { return relayed.load() == 1; }));
    close(fd);
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "0.0.0.0"}));
}

// The rights cover pop3 (0x4) and smtp (0x10) but not imap (0x2000). The ports are connected one
// at a time, so calls come in port order.
TEST_F(ListenerTest, MailEnabledClientsGoToTheirServers) {
    uint16_t pop = test::FreeTcpPort(), imap = test::FreeTcpPort(), smtp = test::FreeTcpPort();
    Row(3, pop, 0x20004, "pop3");
    Row(12, imap, 0x22000, "imap");
    Row(5, smtp, 0x20010, "smtp");
    mail_.POP3AcceptSession = mail_.IMAPAcceptSession = mail_.SMTPAcceptSession = &RecordAccept;
    lookup_ = [](const char* text, ClientInfo* out) {
        SetFieldText(out->name, "alice-pc");
        out->extraRights = 0x4 | 0x10;  // no imap bit: mail enabled lets the client onto that row
        out->mail.mailEnabled = 1;
        SetFieldText(out->mail.mailUser, "alice");
        out->found = 1;
        return 1;
    };
    Start();
    for (uint16_t port : {pop, imap, smtp}) {
        size_t before = MailCalls().size();
        int fd = test::ConnectLoopback(port);
        ASSERT_TRUE(WaitFor([&] { return MailCalls().size() == before + 1; })) << port;
        close(fd);
    }
    auto calls = MailCalls();
    EXPECT_EQ(calls[0].sessionType, SESSION_POP3);
    EXPECT_EQ(calls[1].sessionType, SESSION_IMAP);
    // A client found by the lookup reaches SMTP as a known session.
    EXPECT_EQ(calls[2].sessionType, SESSION_SMTP_KNOWN);
    for (const MailCall& c : calls) EXPECT_EQ(c.name, "alice-pc");
}

TEST_F(ListenerTest, RelayHandOffCarriesTheConnection) {
    uint16_t port = test::FreeTcpPort();
    Row(0, port, 0x20001, "http");
    Row(1, test::FreeTcpPort(), 0x21000, "generic");
    SetFieldText(cfg_.ProtocolTable[1].to_srv_name, "127.0.0.2");
    cfg_.ProtocolTable[1].to_srv = 9000;
    std::mutex mu;
    std::vector<RelayHandOff> got;
    topics_.StartRelay = [&](RelayHandOff&& h) {
        int fd = h.socketFd;
        {
            std::lock_guard<std::mutex> g(mu);
            // h is moved only after its descriptor was read, and is not touched afterwards.
            got.push_back(std::move(h));
        }
        // The relay owns the descriptor: it answers and closes it.
        send(fd, "hi", 2, MSG_NOSIGNAL);
        close(fd);
        return true;
    };
    Start();
    int fd = test::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    // MSG_WAITALL asks for 4 bytes but gets 2, because the relay closes the socket after sending
    // "hi".
    EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_WAITALL), 2);
    close(fd);
    int fixed = test::ConnectLoopback(cfg_.ProtocolTable[1].from_cli);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(mu);
        return got.size() == 2;
    }));
    close(fixed);
    std::lock_guard<std::mutex> g(mu);
    const RelayHandOff& h = got[0];
    EXPECT_EQ(h.row, 0);
    // The hand-off type keeps only the low bits of 0x20001.
    EXPECT_EQ(h.type, 0x1u);
    EXPECT_EQ(h.peer.text, "127.0.0.1");
    EXPECT_EQ(h.local.text, "127.0.0.1");
    EXPECT_EQ(h.local.port, port);
    EXPECT_EQ(h.client.extraRights, 0x7DFF);
    EXPECT_FALSE(h.forward.has_value());
    EXPECT_TRUE(h.mailAddress.empty());
    // A row with a fixed relay host is forwarded there whatever the forwarding table holds.
    const RelayHandOff& f = got[1];
    ASSERT_TRUE(f.forward.has_value());
    EXPECT_EQ(FieldText(f.forward->send_to), "127.0.0.2");
    EXPECT_EQ(f.forward->port_to, 9000u);
}

// With no StartRelay hook, the connection is closed and a "no relay available" line is logged with
// the client, port and row sign.
TEST_F(ListenerTest, WithoutARelayTheConnectionIsClosedAndLogged) {
    uint16_t port = test::FreeTcpPort();
    Row(0, port, 0x20001, "http");
    Start();
    int fd = test::ConnectLoopback(port);
    EXPECT_TRUE(test::WaitPeerClosed(fd, 15000));
    close(fd);
    EXPECT_TRUE(LogHas(",127.0.0.1," + std::to_string(port) + ",http,,no relay available"));
}

// Answers each datagram through the listening socket, sending "echo:" plus the payload back to the
// sender's address and port.
class EchoRelay : public DatagramRelay {
public:
    void OnDatagram(ListenSocketUDP& socket, const uint8_t* data, size_t size, uint32_t from, uint16_t port) override {
        std::string reply = "echo:" + std::string(reinterpret_cast<const char*>(data), size);
        socket.SendTo(reply.data(), static_cast<int>(reply.size()), port, AddressToString(from));
    }
};

// The relay factory gets row 7 and the low type bits 0x40. It is called once for the row, and that
// relay serves both datagrams.
TEST_F(ListenerTest, DatagramsReachTheRowsRelay) {
    uint16_t port = test::FreeUdpPort();
    Row(7, port, 0x10040, "icq");
    std::atomic<int> made{0};
    topics_.CreateDatagramRelay = [&](EngineDoc&, int row, uint32_t type) -> std::unique_ptr<DatagramRelay> {
        EXPECT_EQ(row, 7);
        EXPECT_EQ(type, 0x40u);
        ++made;
        return std::make_unique<EchoRelay>();
    };
    Start();
    int u = test::UdpSocket();
    ASSERT_TRUE(test::SendDatagram(u, port, "ping"));
    EXPECT_EQ(test::ReceiveDatagram(u, 15000), "echo:ping");
    ASSERT_TRUE(test::SendDatagram(u, port, "again"));
    EXPECT_EQ(test::ReceiveDatagram(u, 15000), "echo:again");
    EXPECT_EQ(made.load(), 1);
    close(u);
}

// With no CreateDatagramRelay hook, each datagram is dropped and the drop is logged.
TEST_F(ListenerTest, DatagramWithoutARelayIsLogged) {
    uint16_t port = test::FreeUdpPort();
    Row(9, port, 0x10100, "dns");
    Start();
    int u = test::UdpSocket();
    ASSERT_TRUE(test::SendDatagram(u, port, "query"));
    EXPECT_TRUE(LogHas(std::to_string(port) + ",dns,,no relay available: datagram dropped"));
    close(u);
}

// Six rows each have a client connected at close. Once the document is gone, every port refuses
// new connections.
TEST_F(ListenerTest, ShutdownStopsEveryListenerBeforeTheDocumentGoes) {
    std::vector<uint16_t> ports;
    for (int i = 0; i < 6; ++i) {
        ports.push_back(test::FreeTcpPort());
        Row(i, ports.back(), 0x20001, "http");
    }
    Start();
    // Connections arriving while the document closes must not touch it afterwards.
    std::vector<int> fds;
    for (uint16_t p : ports) fds.push_back(test::ConnectLoopback(p));
    window_.reset();
    doc_->OnCloseDocument();
    doc_.reset();
    for (int fd : fds) close(fd);
    // ConnectLoopback returns a negative value when nothing is listening.
    for (uint16_t p : ports) EXPECT_LT(test::ConnectLoopback(p), 0);
}

}  // namespace
}  // namespace kx
