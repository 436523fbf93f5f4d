// The dispatcher per row type: destinations found, data rewritten, replies sent, malformed input refused.
#include <gtest/gtest.h>

#include "engine/core/settings.h"
#include "engine/dispatch/dispatcher.h"

namespace kx {
namespace {

using namespace std::string_literals;

// Records each request the dispatcher makes so the tests can check it. Each call stores its
// arguments in a public field, and replies build up in one string across calls. The fixed relay
// ports 50000 and 50001 let the audio test find them in the rewritten bytes.
class FakeActions : public DispatchActions {
public:
    bool serverExists = false;
    std::string replies;
    // The listener returned for FTP PORT and SOCKS bind. 0x4001 is 16385, which a PORT line writes
    // as the bytes 64,1. Resetting it makes OpenDataListener return no address.
    std::optional<ListenAddress> listener = ListenAddress{"10.0.0.9", 0x4001};
    int dataListenerPort = -1;
    bool dataListenerBindToServer = false;
    int pnaClientPort = 0;

    bool ServerExists() override { return serverExists; }
    void ReplyToClient(std::string_view bytes) override { replies.append(bytes); }
    std::optional<ListenAddress> OpenDataListener(int clientPort, bool bindToServerPort) override {
        dataListenerPort = clientPort;
        dataListenerBindToServer = bindToServerPort;
        return listener;
    }
    int OpenPnaClientRelay(int clientPort) override {
        pnaClientPort = clientPort;
        return 50000;
    }
    int OpenPnaServerRelay() override { return 50001; }
    // Empties the buffer and reports it as consumed, so nothing that passes through here goes on
    // to the server.
    uint32_t FaxChannelData(std::string& buf) override {
        buf.clear();
        return RF_CONSUMED;
    }
};

// One dispatcher row under test. The DispatchState lives across Run calls, so row state such as
// the telnet entry stage, the FTP data target or a SOCKS port carries from one chunk to the next.
// Host and port are reset before each call.
struct Dispatch {
    explicit Dispatch(uint32_t type, int toSrv = 80) {
        st.type = type;
        st.rowToSrv = toSrv;
        st.defaultPort = toSrv;
        st.localAddress = 0x7F000001;
    }
    uint32_t Run(std::string data) {
        buf = std::move(data);
        host.clear();
        // The port starts from defaultPort, not rowToSrv, so a SOCKS request that updates
        // defaultPort changes the port used by later chunks that give none.
        port = st.defaultPort;
        return DispatchFirstData(st, env, act, buf, host, port);
    }
    DispatchState st;
    // The telnet tests show the first text in the prompt, and the POP3 test shows the second as
    // the fallback host.
    DispatchEnv env{"Test", "smtp.example", ""};
    FakeActions act;
    std::string buf;
    std::string host;
    int port = 0;
};

// An absolute URI on an HTTP row names the destination and is cut back to its path. An origin-form
// or asterisk request line returns 0. An empty host closes the connection and records a reason.
TEST(Dispatcher, HttpRowRewritesAbsoluteUri) {
    Dispatch d(PROTO_HTTP, 80);
    EXPECT_EQ(d.Run("GET http://127.0.0.2:8080/a.html HTTP/1.1\r\nHost: h\r\n\r\n"), RF_DESTINATION);
    EXPECT_EQ(d.buf, "GET /a.html HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(d.host, "127.0.0.2");
    EXPECT_EQ(d.port, 8080);
    EXPECT_TRUE(d.st.rewritten);
    EXPECT_EQ(d.Run("GET http://origin/x HTTP/1.1\r\n\r\n"), RF_DESTINATION);
    EXPECT_EQ(d.port, 80);  // the row's port without one in the URI
    EXPECT_EQ(d.Run("GET /local HTTP/1.1\r\n\r\n"), 0u);
    EXPECT_EQ(d.Run("GET http://:80/ HTTP/1.1\r\n\r\n"), RF_CLOSE);
    EXPECT_FALSE(d.st.rejectReason.empty());
    EXPECT_EQ(d.Run("OPTIONS * HTTP/1.1\r\n\r\n"), 0u);
}

// The relay answers a CONNECT with a 200 itself, and none of the request reaches the server. A
// target without a valid host or port closes without a reply. TLS bytes with no request line
// return 0.
TEST(Dispatcher, HttpsConnect) {
    Dispatch d(PROTO_HTTPS, 443);
    EXPECT_EQ(d.Run("CONNECT 127.0.0.2:8443 HTTP/1.1\r\nHost: 127.0.0.2:8443\r\n\r\n"), RF_DESTINATION);
    EXPECT_EQ(d.host, "127.0.0.2");
    EXPECT_EQ(d.port, 8443);
    EXPECT_EQ(d.buf, "");
    EXPECT_EQ(d.act.replies, "HTTP/1.0 200 OK \r\n\r\n");
    d.act.replies.clear();
    for (std::string bad : {"CONNECT host HTTP/1.1\r\n\r\n", "CONNECT host:x HTTP/1.1\r\n\r\n",
                            "CONNECT :443 HTTP/1.1\r\n\r\n", "CONNECT \r\n\r\n"}) {
        EXPECT_EQ(d.Run(bad), RF_CLOSE) << bad;
        EXPECT_EQ(d.act.replies, "") << bad;  // no 200 for a request that goes nowhere
    }
    EXPECT_EQ(d.Run("\x16\x03\x01"s), 0u);
}

// POP3 rows put '#' between user and host. Without it the connection goes to the env's mail host.
// AUTH is refused locally and consumed, so the server never sees it.
TEST(Dispatcher, Pop3UserLines) {
    Dispatch d(PROTO_POP3, 110);
    EXPECT_EQ(d.Run("USER anna#127.0.0.2\r\n"), RF_DESTINATION);
    EXPECT_EQ(d.buf, "USER anna\r\n");
    EXPECT_EQ(d.host, "127.0.0.2");
    EXPECT_EQ(d.port, 110);
    EXPECT_EQ(d.Run("USER anna\r\n"), RF_DESTINATION);
    EXPECT_EQ(d.host, "smtp.example");
    EXPECT_EQ(d.Run("AUTH\r\n"), RF_CONSUMED);
    EXPECT_EQ(d.act.replies, "-ERR\r\n");
    EXPECT_EQ(d.buf, "");
    EXPECT_EQ(d.Run("CAPA\r\n"), 0u);
}

// FTP rows use '@'. A PORT line is rewritten to point at the relay's listener only once the server
// connection exists. The bytes 4,1 give the client port 4*256+1 = 1025 passed to OpenDataListener.
TEST(Dispatcher, FtpUserAndPort) {
    Dispatch d(PROTO_FTP, 21);
    EXPECT_EQ(d.Run("USER anna@127.0.0.2\r\n"), RF_DESTINATION);
    EXPECT_EQ(d.buf, "USER anna\r\n");
    EXPECT_EQ(d.host, "127.0.0.2");
    // Before the server connection exists a PORT line is left alone.
    EXPECT_EQ(d.Run("PORT 192,168,1,5,4,1\r\n"), 0u);
    EXPECT_EQ(d.buf, "PORT 192,168,1,5,4,1\r\n");
    d.act.serverExists = true;
    EXPECT_EQ(d.Run("PORT 192,168,1,5,4,1\r\n"), 0u);
    EXPECT_EQ(d.buf, "PORT 10,0,0,9,64,1\r\n");
    EXPECT_EQ(d.act.dataListenerPort, 1025);
    EXPECT_FALSE(d.act.dataListenerBindToServer);
    // When there is no listener the line is still replaced, with the text shown, and the call
    // returns 0 rather than closing.
    d.act.listener.reset();
    EXPECT_EQ(d.Run("PORT 192,168,1,5,4,1\r\n"), 0u);
    EXPECT_EQ(d.buf, "PORT ASA\r\n");
    // A number above 255, or fewer than six numbers, closes the connection.
    EXPECT_EQ(d.Run("PORT 192,168,1,5,400,1\r\n"), RF_CLOSE);
    EXPECT_EQ(d.Run("PORT 1,2,3\r\n"), RF_CLOSE);
}

// A SOCKS4 request takes its destination from the header: port 0x1f90 is 8080 and address
// 0x7f000002 is 127.0.0.2. The port is also stored as the row's defaultPort, and the header is
// removed from the buffer.
TEST(Dispatcher, Socks4Connect) {
    Dispatch d(PROTO_SOCKS, 1080);
    EXPECT_EQ(d.Run("\x04\x01\x1f\x90\x7f\x00\x00\x02\x00"s), RF_DESTINATION);
    EXPECT_EQ(d.host, "127.0.0.2");
    EXPECT_EQ(d.port, 8080);
    EXPECT_EQ(d.st.defaultPort, 8080);
    EXPECT_EQ(d.buf, "");
    // The user id never reaches the server; a request in the same chunk keeps the SOCKS destination.
    EXPECT_EQ(d.Run("\x04\x01\x00\x50\x7f\x00\x00\x03" "anna\x00GET / HTTP/1.1\r\n\r\n"s),
              RF_DESTINATION);
    EXPECT_EQ(d.host, "127.0.0.3");
    EXPECT_EQ(d.port, 80);
    EXPECT_EQ(d.buf, "GET / HTTP/1.1\r\n\r\n");
    // A proxy-form request behind the header names its own host, on the SOCKS port.
    EXPECT_EQ(d.Run("\x04\x01\x00\x51\x7f\x00\x00\x03\x00GET http://h2/p HTTP/1.1\r\n\r\n"s),
              RF_DESTINATION);
    // The host comes from the URI. The port, 0x51 = 81, comes from the SOCKS header because the
    // URI gives none.
    EXPECT_EQ(d.host, "h2");
    EXPECT_EQ(d.port, 81);
    EXPECT_EQ(d.buf, "GET /p HTTP/1.1\r\n\r\n");
}

// Each malformed or refused SOCKS4 request closes and leaves a reject reason. Bytes that are not a
// SOCKS4 request at all return 0, so the connection stays open.
TEST(Dispatcher, Socks4Refusals) {
    Dispatch d(PROTO_SOCKS, 1080);
    EXPECT_EQ(d.Run("\x04\x01\x00"s), RF_CLOSE);
    EXPECT_EQ(d.st.rejectReason, "short SOCKS request");
    EXPECT_EQ(d.Run("\x04\x01\x00\x50\x7f\x00\x00\x01\x00"s), RF_CLOSE);  // the relay itself
    // An address of all ones is refused.
    EXPECT_EQ(d.Run("\x04\x01\x00\x50\xff\xff\xff\xff\x00"s), RF_CLOSE);
    EXPECT_EQ(d.Run("\x04\x01\x00\x00\x7f\x00\x00\x02\x00"s), RF_CLOSE);  // port 0
    // Command 9 is neither connect (1) nor bind (2).
    EXPECT_EQ(d.Run("\x04\x09\x00\x50\x7f\x00\x00\x02\x00"s), RF_CLOSE);
    EXPECT_EQ(d.Run("\x05\x01\x00"s), 0u);  // not SOCKS4: no destination, kept open
    // A leading "SSL" and NUL are stripped, and the rest stays in the buffer with no destination.
    EXPECT_EQ(d.Run("SSL\x00rest"s), 0u);
    EXPECT_EQ(d.buf, "rest");
}

// A bind request opens a data listener on the requested port 0x1000, bound to the server side, and
// sets no destination.
TEST(Dispatcher, Socks4Bind) {
    Dispatch d(PROTO_SOCKS, 1080);
    EXPECT_EQ(d.Run("\x04\x02\x10\x00\x7f\x00\x00\x02\x00"s), 0u);
    EXPECT_EQ(d.act.dataListenerPort, 0x1000);
    EXPECT_TRUE(d.act.dataListenerBindToServer);
}

// PlanGreeting puts a telnet row into host entry. Each keystroke is consumed and echoed through
// ReplyToClient, and backspace removes the last character. A carriage return chooses the host,
// using the row's port 23.
TEST(Dispatcher, TelnetHostEntry) {
    Dispatch d(PROTO_TELNET, 23);
    GreetingPlan plan = PlanGreeting(d.st, GreetingEnv{});
    EXPECT_EQ(plan.reply, " Tavlin-Share - Vasker\r\n");
    EXPECT_EQ(d.st.state, RS_TELNET_HOST_ENTRY);
    for (std::string key : {"h", "o", "\b", "s", "t"}) EXPECT_EQ(d.Run(key), RF_CONSUMED);
    EXPECT_EQ(d.Run("\r"), RF_DESTINATION);
    EXPECT_EQ(d.host, "hst");
    EXPECT_EQ(d.port, 23);
    EXPECT_EQ(d.st.state, RS_TELNET_HOST_CHOSEN);
    EXPECT_EQ(d.buf, "");
    EXPECT_EQ(d.act.replies, "ho\bst\r");
    // Once the host is chosen, what the user types is relayed.
    EXPECT_EQ(d.Run("ls\r\n"), 0u);
    EXPECT_EQ(d.buf, "ls\r\n");
}

// A port above 65535 is not accepted. The input is consumed, the prompt is sent again and the row
// stays in host entry until a valid host:port arrives.
TEST(Dispatcher, TelnetBadPortAsksAgain) {
    Dispatch d(PROTO_TELNET, 23);
    PlanGreeting(d.st, GreetingEnv{});
    EXPECT_EQ(d.Run("host:99999\r\n"), RF_CONSUMED);
    EXPECT_EQ(d.act.replies, "\r\nTest> ");
    EXPECT_EQ(d.st.state, RS_TELNET_HOST_ENTRY);
    EXPECT_EQ(d.Run("host:2323\r\n"), RF_DESTINATION);
    EXPECT_EQ(d.port, 2323);
}

// The target is set in state before the greeting. The plan connects there, the first chunk reports
// that destination and later chunks return 0.
TEST(Dispatcher, FtpDataTakesItsTargetOnce) {
    Dispatch d(PROTO_FTP_DATA, 0);
    d.st.dataTargetHost = "192.168.1.5";
    d.st.dataTargetPort = 1025;
    GreetingPlan plan = PlanGreeting(d.st, GreetingEnv{});
    EXPECT_TRUE(plan.connect);
    EXPECT_EQ(plan.connectHost, "192.168.1.5");
    EXPECT_EQ(d.Run("data"), RF_DESTINATION);
    EXPECT_EQ(d.host, "192.168.1.5");
    EXPECT_EQ(d.port, 1025);
    EXPECT_EQ(d.Run("more"), 0u);
}

// Builds one header record: a two-byte big-endian length that counts the type byte plus the data,
// then the type, then the data. For example, Record(3, "\x1b\x9e") gives 00 03 03 1b 9e.
std::string Record(uint8_t type, std::string data) {
    uint16_t length = uint16_t(data.size() + 1);
    return std::string{char(length >> 8), char(length & 0xFF), char(type)} + data;
}

// The header records give the host. The expected port equals both the type-3 record's 0x1b9e and
// the row's 7070. In the port section after the type-0 record, the client port 0x1b58 (7000) is
// passed to OpenPnaClientRelay and replaced by the relay's port.
TEST(Dispatcher, AudioStreamHeader) {
    Dispatch d(PROTO_REAL_AUDIO, 7070);
    GreetingPlan plan = PlanGreeting(d.st, GreetingEnv{});
    EXPECT_EQ(plan.reply, "\x00\x02\x01\x01"s);
    std::string ports = "PNA\x00\x0a"s + "\x00\x01\x00\x02\x1b\x58"s +
                        "\x00\x00\x00\x00"s;
    EXPECT_EQ(d.Run(Record(2, "127.0.0.2") + Record(3, "\x1b\x9e") + Record(0, "") + ports), RF_DESTINATION);
    EXPECT_EQ(d.host, "127.0.0.2");
    EXPECT_EQ(d.port, 7070);
    EXPECT_EQ(d.act.pnaClientPort, 7000);
    // With the header records gone, the buffer starts with the five bytes "PNA", 0, 0x0a. The
    // first port record's four-byte head follows, so its data sits at offset 9.
    EXPECT_EQ(d.buf.substr(9, 2), "\xc3\x50");  // 50000
    EXPECT_EQ(d.Run("later"), 0u);

    Dispatch bad(PROTO_REAL_AUDIO, 7070);
    PlanGreeting(bad.st, GreetingEnv{});
    // A record that claims 0x40 bytes when fewer follow closes the connection.
    EXPECT_EQ(bad.Run(Record(2, "127.0.0.2") + "\x00\x40\x03"s), RF_CLOSE);
}

// Greeting plan per row type. POP3 and FTP answer the client at once. SMTP and NNTP connect ahead
// to the env's mail and news hosts on the row port. SOCKS gets a ready reply.
TEST(Dispatcher, GreetingsByRow) {
    struct Case {
        uint32_t type;
        std::string reply;
        bool lineUp;
        bool connect;
        bool greetingSent;
    } cases[] = {
        {PROTO_POP3, "+OK\r\n", true, false, true},
        {PROTO_FTP, "220 Tavlin-Share - Vasker FTP server ready.\r\n", false, false, true},
        {PROTO_SMTP, "", true, true, false},
        {PROTO_NNTP, "", true, true, false},
        {PROTO_SOCKS, "\x00\x5A\x2A\xF8\x7F\x00\x00\x01"s, false, false, false},
        {PROTO_HTTP, "", false, false, false},
        {PROTO_GENERIC, "", false, false, false},
    };
    for (const Case& c : cases) {
        DispatchState st;
        st.type = c.type;
        st.rowToSrv = 2525;
        st.localAddress = 0x7F000001;
        // The SOCKS reply carries the env's 11000 as 0x2AF8 and the local address 0x7F000001.
        GreetingPlan plan = PlanGreeting(st, GreetingEnv{"mail.example", "news.example", 11000});
        EXPECT_EQ(plan.reply, c.reply) << c.type;
        EXPECT_EQ(plan.bringLineUp, c.lineUp) << c.type;
        EXPECT_EQ(plan.connect, c.connect) << c.type;
        EXPECT_EQ(plan.greetingSent, c.greetingSent) << c.type;
        if (c.type == PROTO_SMTP) {
            EXPECT_EQ(plan.connectHost, "mail.example");
        }
        if (c.type == PROTO_NNTP) {
            EXPECT_EQ(plan.connectHost, "news.example");
        }
        if (c.connect) {
            EXPECT_EQ(plan.connectPort, 2525);
        }
    }
}

}  // namespace
}  // namespace kx
