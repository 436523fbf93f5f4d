/*
 * Runs AsyncSocket end to end over loopback on the test thread's own message loop, checking which
 * FD_* notifications arrive, how many times, in what order and with which error. Recorder logs
 * each notification as a letter plus its error. NetTest pumps the queue until a condition holds,
 * and uses Settle to show that no further notification is pending. Raw POSIX sockets act as the
 * peer, so resets, half-closes and blocking reads are under the test's direct control.
 */
#include "platform/msg/messages.h"
#include "platform/msg/msg_thread.h"
#include "platform/net/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kx {
namespace {

// A thread message that Settle posts and the thread handler counts.
constexpr uint32_t kMarker = WM_USER + 77;

// Records every notification; `on` lets a test act inside one.
class Recorder : public AsyncSocket {
public:
    // The letters are R receive, W send, A accept, C connect and X close; the int is the error
    // passed to the handler.
    std::vector<std::pair<char, int>> events;
    std::function<void(Recorder&, char, int)> on;
    int Count(char c) const {
        int n = 0;
        for (auto& e : events) n += e.first == c;
        return n;
    }
    // Returns -1 when that notification never came.
    int LastError(char c) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == c) return it->second;
        return -1;
    }
    void OnReceive(int e) override { Note('R', e); }
    void OnSend(int e) override { Note('W', e); }
    void OnAccept(int e) override { Note('A', e); }
    void OnConnect(int e) override { Note('C', e); }
    void OnClose(int e) override { Note('X', e); }

private:
    // The event is recorded before `on` runs, so it is counted even if the hook receives, closes
    // or posts.
    void Note(char c, int e) {
        events.emplace_back(c, e);
        if (on) on(*this, c, e);
    }
};

// A blocking loopback connect, which completes from the listener's backlog before any Accept;
// returns -1 on failure.
int RawClient(unsigned port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Fails the test unless a single write takes the whole string.
void WriteAll(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }

// A port nobody listens on (bound and closed again).
unsigned FreePort() {
    // Binding port 0 lets the system pick a free port, and getsockname reads it back.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaultBindAddress("127.0.0.1");
        queue_ = MsgQueue::Current();
        queue_->SetThreadHandler([this](Message& m) -> LRESULT {
            if (m.message == kMarker) ++markers_;
            return 0;
        });
    }
    void TearDown() override {
        queue_->SetThreadHandler(nullptr);
        // Empty restores "any address" for the tests that follow.
        SetDefaultBindAddress("");
    }
    // Each wait is bounded at 5000 ms.
    bool PumpUntil(const std::function<bool()>& pred) { return queue_->PumpUntil(pred, 5000); }
    // Lets everything the kernel has already reported be delivered: a marker goes behind every harvested
    // readiness, twice, so notifications the first round re-armed are delivered too.
    void Settle() {
        for (int i = 0; i < 3; ++i) {
            // want is taken before posting, so each round waits for its own marker.
            int want = markers_ + 1;
            PostThreadMessage(queue_, kMarker);
            ASSERT_TRUE(PumpUntil([&] { return markers_ >= want; }));
        }
    }
    // A listener on 127.0.0.1 and one accepted, attached server-side socket.
    void MakePair(Recorder& listener, Recorder& server, int& client) {
        // A stream socket on port 0 stays unbound until Listen binds it to the default 127.0.0.1.
        ASSERT_TRUE(listener.Create(0));
        ASSERT_TRUE(listener.Listen());
        std::string addr;
        unsigned port = 0;
        ASSERT_TRUE(listener.GetSockName(addr, port));
        EXPECT_EQ(addr, "127.0.0.1");
        client = RawClient(port);
        ASSERT_GE(client, 0);
        // Accept is called only after FD_ACCEPT, so the non-blocking listener has a connection
        // waiting.
        ASSERT_TRUE(PumpUntil([&] { return listener.Count('A') == 1; }));
        ASSERT_TRUE(listener.Accept(server));
    }

    std::shared_ptr<MsgQueue> queue_;
    int markers_ = 0;
};

TEST_F(NetTest, AcceptIsLevelStyleAndReEnabledByAccept) {
    Recorder listener;
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen());
    std::string addr;
    unsigned port = 0;
    ASSERT_TRUE(listener.GetSockName(addr, port));
    int c1 = RawClient(port), c2 = RawClient(port);
    // Two connections wait, yet FD_ACCEPT fires once; it comes again only after an Accept.
    ASSERT_TRUE(PumpUntil([&] { return listener.Count('A') == 1; }));
    Settle();
    EXPECT_EQ(listener.Count('A'), 1);  // two waiting, but no Accept yet
    Recorder s1, s2;
    std::string peer;
    unsigned peerPort = 0;
    ASSERT_TRUE(listener.Accept(s1, &peer, &peerPort));
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_NE(peerPort, 0u);
    // The second client still waits, so the re-enabled FD_ACCEPT fires again.
    ASSERT_TRUE(PumpUntil([&] { return listener.Count('A') == 2; }));
    ASSERT_TRUE(listener.Accept(s2));
    Settle();
    EXPECT_EQ(listener.Count('A'), 2);
    // Nothing waits: Accept fails with would-block on the non-blocking listener.
    Recorder s3;
    // The listener is non-blocking and now has no waiting connection.
    EXPECT_FALSE(listener.Accept(s3));
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    close(c1);
    close(c2);
}

TEST_F(NetTest, AcceptedSocketGetsOneWriteAndReadOnlyAfterReceive) {
    Recorder listener, server;
    int client;
    MakePair(listener, server, client);
    // The attached, connected socket gets its single FD_WRITE.
    ASSERT_TRUE(PumpUntil([&] { return server.Count('W') == 1; }));  // writable right after accept
    WriteAll(client, "hello");
    ASSERT_TRUE(PumpUntil([&] { return server.Count('R') == 1; }));
    WriteAll(client, " world");
    Settle();
    EXPECT_EQ(server.Count('R'), 1);  // the handler did not receive: no second FD_READ
    EXPECT_EQ(server.Count('W'), 1);
    char buf[64];
    // Taking 3 of the 11 bytes arms FD_READ again; "lo world" (8 bytes) is still waiting, so it
    // fires.
    EXPECT_EQ(server.Receive(buf, 3), 3);
    ASSERT_TRUE(PumpUntil([&] { return server.Count('R') == 2; }));  // data is left: reported again
    uint32_t avail = 0;
    ASSERT_TRUE(server.IOCtl(FIONREAD, &avail));
    EXPECT_EQ(avail, 8u);
    EXPECT_EQ(server.Receive(buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), "lo world");
    Settle();
    EXPECT_EQ(server.Count('R'), 2);
    // Once everything is drained, no third FD_READ follows, and Receive reports would-block.
    EXPECT_EQ(server.Receive(buf, sizeof buf), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    close(client);
}

TEST_F(NetTest, CloseComesOnceAfterTheDataIsDrained) {
    Recorder listener, server;
    int client;
    MakePair(listener, server, client);
    WriteAll(client, "last words");
    // Data and FIN both arrive before the socket is looked at, so FD_READ comes first and FD_CLOSE
    // waits.
    close(client);
    ASSERT_TRUE(PumpUntil([&] { return server.Count('R') == 1; }));
    Settle();
    EXPECT_EQ(server.Count('X'), 0);  // data still unread
    char buf[4];
    std::string got;
    // Each later FD_READ is drained in the handler 4 bytes at a time. "last" is taken below, then
    // the handler takes " wor" and "ds", and the next peek sees 0, which gives FD_CLOSE(0).
    server.on = [&](Recorder& s, char c, int) {
        if (c != 'R') return;
        int n = s.Receive(buf, sizeof buf);
        if (n > 0) got.append(buf, n);
    };
    int n = server.Receive(buf, sizeof buf);
    got.append(buf, n);
    ASSERT_TRUE(PumpUntil([&] { return server.Count('X') == 1; }));
    EXPECT_EQ(got, "last words");
    EXPECT_EQ(server.LastError('X'), 0);
    // After the close, Receive returns 0 and causes no second FD_CLOSE, because closeDelivered_ is
    // set.
    EXPECT_EQ(server.Receive(buf, sizeof buf), 0);
    Settle();
    EXPECT_EQ(server.Count('X'), 1);
    // The socket can still send after the peer's half-close.
    EXPECT_EQ(server.Send("x", 1), 1);
}

TEST_F(NetTest, ResetGivesCloseWithAnError) {
    Recorder listener, server;
    int client;
    MakePair(listener, server, client);
    // Linger on with a zero timeout makes close send a reset instead of a FIN.
    linger l{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(client);  // RST
    ASSERT_TRUE(PumpUntil([&] { return server.Count('X') == 1; }));
    EXPECT_EQ(server.LastError('X'), WSAECONNRESET);
    Settle();
    EXPECT_EQ(server.Count('X'), 1);
    // No FD_READ comes: the peek fails with a reset error, and that error goes to FD_CLOSE.
    EXPECT_EQ(server.Count('R'), 0);
}

TEST_F(NetTest, WriteComesBackAfterAWouldBlockSendFromAnotherThread) {
    Recorder listener, server;
    int client;
    MakePair(listener, server, client);
    ASSERT_TRUE(PumpUntil([&] { return server.Count('W') == 1; }));
    // A sender that is not the owner fills the socket until it would block.
    std::atomic<long> sent{0};
    int lastError = 0;
    // Sending from a thread that does not own the socket until it gets 10035; that would-block
    // arms FD_WRITE on the owner's loop.
    std::thread filler([&] {
        std::vector<char> chunk(65536, 'x');
        for (;;) {
            int n = server.Send(chunk.data(), int(chunk.size()));
            if (n == SOCKET_ERROR) {
                lastError = WSAGetLastError();
                return;
            }
            sent += n;
        }
    });
    filler.join();
    EXPECT_EQ(lastError, WSAEWOULDBLOCK);
    Settle();
    EXPECT_EQ(server.Count('W'), 1);  // still full
    // Drain everything on the client side; room comes back and the owner's loop reports it.
    std::thread drainer([&] {
        std::vector<char> sink(1 << 16);
        long drained = 0;
        while (drained < sent) {
            ssize_t n = read(client, sink.data(), sink.size());
            if (n <= 0) return;
            drained += n;
        }
    });
    bool writable = PumpUntil([&] { return server.Count('W') == 2; });
    drainer.join();
    ASSERT_TRUE(writable);
    // A send that does not block arms nothing.
    EXPECT_EQ(server.Send("y", 1), 1);
    Settle();
    EXPECT_EQ(server.Count('W'), 2);
    close(client);
}

TEST_F(NetTest, ConnectReportsRefusalAndSuccessOnce) {
    Recorder refused;
    ASSERT_TRUE(refused.Create());
    unsigned port = FreePort();
    // On loopback a refusal can be known at once or only later, so both outcomes are accepted.
    bool immediate = refused.Connect("127.0.0.1", port);
    EXPECT_FALSE(immediate);
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
        ASSERT_TRUE(PumpUntil([&] { return refused.Count('C') == 1; }));
        EXPECT_EQ(refused.LastError('C'), WSAECONNREFUSED);
    } else {
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    }
    Settle();
    // Passes only with zero or one FD_CONNECT. A failed connect also sets closeDelivered_ and
    // leaves write unarmed, so neither FD_CLOSE nor FD_WRITE follows.
    EXPECT_EQ(refused.Count('C'), refused.Count('C') ? 1 : 0);
    EXPECT_EQ(refused.Count('X'), 0);
    EXPECT_EQ(refused.Count('W'), 0);

    Recorder listener;
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen());
    std::string addr;
    ASSERT_TRUE(listener.GetSockName(addr, port));
    Recorder out;
    ASSERT_TRUE(out.Create());
    // A host name instead of dotted text; the peer checked below is still 127.0.0.1.
    if (!out.Connect("localhost", port)) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    ASSERT_TRUE(PumpUntil([&] { return out.Count('W') == 1; }));
    ASSERT_EQ(out.Count('C'), 1);
    EXPECT_EQ(out.LastError('C'), 0);
    EXPECT_EQ(out.events.front().first, 'C');  // FD_CONNECT before FD_WRITE
    std::string peer;
    unsigned peerPort = 0;
    ASSERT_TRUE(out.GetPeerName(peer, peerPort));
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_EQ(peerPort, port);
}

TEST_F(NetTest, BlockingConnectArmsWriteButNoConnectEvent) {
    Recorder listener;
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen());
    std::string addr;
    unsigned port = 0;
    ASSERT_TRUE(listener.GetSockName(addr, port));
    Recorder out;
    ASSERT_TRUE(out.Create());
    // A successful blocking connect arms FD_WRITE only.
    ASSERT_TRUE(out.ConnectBlocking("127.0.0.1", port, 5000));
    ASSERT_TRUE(PumpUntil([&] { return out.Count('W') == 1; }));
    EXPECT_EQ(out.Count('C'), 0);

    Recorder refused;
    ASSERT_TRUE(refused.Create());
    EXPECT_FALSE(refused.ConnectBlocking("127.0.0.1", FreePort(), 5000));
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);

    Recorder unknown;
    ASSERT_TRUE(unknown.Create());
    // The reserved .invalid domain does not resolve, so the lookup error reaches the caller.
    EXPECT_FALSE(unknown.ConnectBlocking("no-such-host.invalid", 80, 5000));
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST_F(NetTest, StopFromAnotherThreadAndReselectRechecks) {
    Recorder listener, server;
    int client;
    MakePair(listener, server, client);
    // AsyncSelect(0) from another thread sets selected_ to 0, so neither the data nor the close
    // reaches the owner.
    std::thread([&] { EXPECT_TRUE(server.AsyncSelect(0)); }).join();
    WriteAll(client, "quiet");
    close(client);
    Settle();
    EXPECT_EQ(server.Count('R'), 0);
    EXPECT_EQ(server.Count('X'), 0);
    // Reselecting arms reading again, and the waiting data produces FD_READ. FD_CLOSE does not
    // come: the peek finds data first, and FD_READ leaves reading disarmed until a Receive.
    ASSERT_TRUE(server.AsyncSelect(FD_ALL_EVENTS));
    ASSERT_TRUE(PumpUntil([&] { return server.Count('R') == 1; }));
    Settle();
    EXPECT_EQ(server.Count('X'), 0);
}

TEST_F(NetTest, DatagramsCarryTheirSender) {
    Recorder a, b;
    // A datagram socket on port 0 with no address binds to any address.
    ASSERT_TRUE(a.Create(0, SOCK_DGRAM));
    // b selects only FD_READ, so it never gets FD_WRITE.
    ASSERT_TRUE(b.Create(0, SOCK_DGRAM, FD_READ, "127.0.0.1"));
    std::string addr;
    unsigned bPort = 0, aPort = 0;
    ASSERT_TRUE(b.GetSockName(addr, bPort));
    ASSERT_TRUE(a.GetSockName(addr, aPort));
    ASSERT_EQ(a.SendTo("one", 3, bPort, "127.0.0.1"), 3);
    ASSERT_EQ(a.SendTo("two", 3, bPort, "127.0.0.1"), 3);
    // Two datagrams are waiting, but only one FD_READ comes until ReceiveFrom runs.
    ASSERT_TRUE(PumpUntil([&] { return b.Count('R') == 1; }));
    Settle();
    EXPECT_EQ(b.Count('R'), 1);
    char buf[16];
    std::string from;
    unsigned fromPort = 0;
    ASSERT_EQ(b.ReceiveFrom(buf, sizeof buf, from, fromPort), 3);
    EXPECT_EQ(std::string(buf, 3), "one");
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, aPort);
    ASSERT_TRUE(PumpUntil([&] { return b.Count('R') == 2; }));
    ASSERT_EQ(b.ReceiveFrom(buf, sizeof buf, from, fromPort), 3);
    EXPECT_EQ(std::string(buf, 3), "two");
    EXPECT_EQ(b.Count('W'), 0);  // not selected
}

TEST_F(NetTest, PortInUseAndDefaultBindAddress) {
    Recorder first;
    ASSERT_TRUE(first.Create(0));
    ASSERT_TRUE(first.Listen());
    std::string addr;
    unsigned port = 0;
    ASSERT_TRUE(first.GetSockName(addr, port));
    EXPECT_EQ(addr, "127.0.0.1");
    Recorder second;
    // Create with a port binds at once, so the collision fails Create itself and leaves no
    // descriptor.
    EXPECT_FALSE(second.Create(port));
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    EXPECT_EQ(second.Handle(), INVALID_SOCKET);
    // A part above 255 makes the text invalid, so the default stays 127.0.0.1.
    EXPECT_FALSE(SetDefaultBindAddress("300.1.1.1"));
    EXPECT_EQ(GetDefaultBindAddress(), "127.0.0.1");
    // Sockets are created close-on-exec.
    int flags = fcntl(first.Handle(), F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

// A thread that adopts handed-over descriptors and records where notifications ran.
class ServeThread : public MsgThread {
public:
    ServeThread() {
        autoDelete = false;
        // wParam carries a detached descriptor. The hook is installed before Attach; it echoes
        // what it receives, and on FD_CLOSE it closes the socket and ends the thread.
        OnMessage(WM_USER, [this](Message& m) {
            socket.on = [this](Recorder& s, char c, int) {
                ranOn = std::this_thread::get_id();
                if (c == 'R') {
                    char buf[64];
                    int n = s.Receive(buf, sizeof buf);
                    if (n > 0) s.Send(buf, n);  // echo
                }
                if (c == 'X') {
                    s.Close();
                    PostThreadMessage(WM_QUIT);
                }
            };
            // Attaching here makes this thread's loop the owner, so every notification for the
            // socket runs on it.
            socket.Attach(static_cast<SOCKET>(m.wParam));
        });
    }
    Recorder socket;
    std::thread::id ranOn;
};

TEST_F(NetTest, DetachedSocketServedByAnotherThread) {
    Recorder listener;
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen());
    std::string addr;
    unsigned port = 0;
    ASSERT_TRUE(listener.GetSockName(addr, port));
    int client = RawClient(port);
    ServeThread t;
    ASSERT_TRUE(t.CreateThread());
    listener.on = [&](Recorder& l, char c, int) {
        // The listener's pattern: quiet and blocking while it accepts, then back to normal.
        l.AsyncSelect(0);
        uint32_t blocking = 0;
        l.IOCtl(FIONBIO, &blocking);
        Recorder accepted;
        ASSERT_TRUE(l.Accept(accepted));
        EXPECT_EQ(fcntl(accepted.Handle(), F_GETFL) & O_NONBLOCK, 0);
        // Detach gives up the descriptor before `accepted` is destroyed at the end of the hook, so
        // its destructor does not close it.
        t.PostThreadMessage(WM_USER, static_cast<WPARAM>(accepted.Detach()));
        l.AsyncSelect(FD_ALL_EVENTS);
    };
    ASSERT_TRUE(PumpUntil([&] { return listener.Count('A') == 1; }));
    WriteAll(client, "ping");
    char buf[8];
    // The echo shows that FD_READ reached the serving thread.
    ASSERT_EQ(read(client, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    // After the half-close the server gets FD_CLOSE; its handler closes the socket and posts
    // WM_QUIT, so this read returns 0 and Join returns.
    shutdown(client, SHUT_WR);
    ASSERT_EQ(read(client, buf, sizeof buf), 0);  // nothing more
    t.Join();
    EXPECT_EQ(t.socket.Count('W'), 1);
    EXPECT_EQ(t.socket.Count('X'), 1);
    EXPECT_NE(t.ranOn, std::this_thread::get_id());
    close(client);
}

TEST_F(NetTest, SendAllWaitsForRoom) {
    Recorder listener, server;
    int client;
    MakePair(listener, server, client);
    // 4 MiB with a changing letter every 4096 bytes, so any lost or reordered chunk makes the
    // comparison fail.
    std::string big(4 << 20, 'z');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + (i / 4096) % 26);
    std::string got;
    // The reader runs until end of stream.
    std::thread reader([&] {
        std::vector<char> b(8192);
        ssize_t n;
        while ((n = read(client, b.data(), b.size())) > 0) got.append(b.data(), n);
    });
    EXPECT_TRUE(server.SendAll(big.data(), int(big.size()), 10000));
    // ShutDown sends a FIN (SHUT_WR by default), which ends the reader's loop.
    server.ShutDown();
    reader.join();
    EXPECT_EQ(got, big);
    close(client);
}

}  // namespace
}  // namespace kx
