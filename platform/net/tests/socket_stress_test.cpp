// Many echo connections at once, spread over several loops: large transfers, sends that would block,
// half-closes. Every byte must come back in order and every connection must end.
#include "platform/msg/messages.h"
#include "platform/msg/msg_thread.h"
#include "platform/net/async_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kx {
namespace {

// Thread message that hands an accepted socket to an echo loop; the raw handle travels in wParam.
constexpr uint32_t kAdopt = WM_USER + 10;

// Sends back every byte it receives, in order. Once the peer has closed and everything is sent, it
// shuts down its own side, so the client's read ends.
class EchoSocket : public AsyncSocket {
public:
    // Bytes received but not yet sent back. It grows whenever Send would block.
    std::string pending;
    bool peerClosed = false;
    bool shut = false;
    std::atomic<int>* failures = nullptr;

    // Reads at most 4096 bytes per notification and tries to send them back at once; whatever is
    // left waits in pending for the next OnSend.
    void OnReceive(int) override {
        char buf[4096];
        int n = Receive(buf, sizeof buf);
        if (n > 0) pending.append(buf, n);
        Flush();
    }
    void OnSend(int) override { Flush(); }
    // A close with an error code counts as a failure. The echo still drains pending before
    // shutting down, because the client half-closes only after writing everything.
    void OnClose(int err) override {
        if (err) ++*failures;
        peerClosed = true;
        Flush();
    }

private:
    void Flush() {
        while (!pending.empty()) {
            // Sends at most 64 KiB per call. A partial send erases only the n bytes that went out,
            // so order is kept.
            int n = Send(pending.data(), int(std::min<size_t>(pending.size(), 65536)));
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK) ++*failures;
                return;  // FD_WRITE brings us back
            }
            pending.erase(0, size_t(n));
        }
        // Reached only when pending is empty: the would-block path returns early. The shut flag
        // makes ShutDown happen at most once even though OnClose, OnSend and OnReceive all call
        // Flush.
        if (peerClosed && !shut) {
            shut = true;
            ShutDown();
        }
    }
};

class EchoThread : public MsgThread {
public:
    explicit EchoThread(std::atomic<int>* failures) : failures_(failures) {
        autoDelete = false;
        // The socket is made and attached inside the handler, so it is created on this loop's
        // thread and kept in sockets_ until ExitInstance.
        OnMessage(kAdopt, [this](Message& m) {
            auto s = std::make_unique<EchoSocket>();
            s->failures = failures_;
            if (!s->Attach(static_cast<SOCKET>(m.wParam))) ++*failures_;
            sockets_.push_back(std::move(s));
        });
    }

protected:
    int ExitInstance() override {
        // Destroys this loop's sockets on its own thread before the base class ends the loop.
        sockets_.clear();
        return MsgThread::ExitInstance();
    }

private:
    std::atomic<int>* failures_;
    std::vector<std::unique_ptr<EchoSocket>> sockets_;
};

class Acceptor : public AsyncSocket {
public:
    std::vector<std::unique_ptr<EchoThread>>* threads = nullptr;
    size_t next = 0;
    // Hands accepted connections out round-robin: with four loops, next values 0, 1, 2, 3 go to
    // loops 0 to 3, and 4 goes to loop 0 again.
    void OnAccept(int) override {
        AsyncSocket s;
        if (!Accept(s)) return;
        (*threads)[next++ % threads->size()]->PostThreadMessage(kAdopt, static_cast<WPARAM>(s.Detach()));
    }
};

// Deterministic bytes per seed. Each step advances a linear congruential state and keeps bits 16
// to 23, so any loss, duplication or reordering in the echo shows up in the comparison.
std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return s;
}

TEST(SocketStress, ManyEchoConnectionsOverSeveralLoops) {
    SetDefaultBindAddress("127.0.0.1");
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<EchoThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<EchoThread>(&failures));
        ASSERT_TRUE(threads.back()->CreateThread());
    }
    Acceptor acceptor;
    acceptor.threads = &threads;
    ASSERT_TRUE(acceptor.Create(0));
    // Backlog of 64 is above the 24 clients that connect at once.
    ASSERT_TRUE(acceptor.Listen(64));
    std::string addr;
    unsigned port = 0;
    // The port is read back here and used by every client.
    ASSERT_TRUE(acceptor.GetSockName(addr, port));

    auto mainQueue = MsgQueue::Current();
    constexpr int kClients = 24;
    std::atomic<int> done{0};
    // Uses int rather than bool so each client thread writes its own element; vector<bool> packs
    // elements into shared words.
    std::vector<int> ok(kClients, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            // Sizes from a few bytes to several megabytes, so some echoes fill every buffer on the way.
            size_t size = i % 3 == 0 ? 7 + size_t(i) : size_t(256 * 1024) * size_t(1 + i % 12);
            std::string data = Pattern(size, unsigned(i));
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(uint16_t(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
                // Writing runs on its own thread while this thread reads. If the client wrote
                // everything before reading, both directions' buffers would fill and neither side
                // could progress.
                std::thread writer([&] {
                    size_t off = 0;
                    while (off < data.size()) {
                        ssize_t n = write(fd, data.data() + off, std::min<size_t>(data.size() - off, 10000));
                        if (n <= 0) break;
                        off += size_t(n);
                    }
                    // The half-close is what makes the echo socket's OnClose run, and that in turn
                    // ends the echo.
                    shutdown(fd, SHUT_WR);
                });
                std::string back;
                std::vector<char> buf(65536);
                ssize_t n;
                while ((n = read(fd, buf.data(), buf.size())) > 0) back.append(buf.data(), size_t(n));
                writer.join();
                // Stays 0 when connect fails; the descriptor is closed either way.
                ok[size_t(i)] = back == data;
            }
            close(fd);
            ++done;
            PostThreadMessage(mainQueue, WM_NULL);  // wakes the main loop to look
        });
    }
    // The main loop only accepts; each client wakes it when it ends.
    bool finished = mainQueue->PumpUntil([&] { return done == kClients; }, 60000);
    // All client threads have ended before their results are read.
    for (auto& c : clients) c.join();
    EXPECT_TRUE(finished);
    for (auto& t : threads) {
        // Each loop quits and is joined, so its sockets are released before failures is checked.
        t->PostThreadMessage(WM_QUIT);
        t->Join();
    }
    for (int i = 0; i < kClients; ++i) EXPECT_TRUE(ok[size_t(i)]) << "connection " << i;
    EXPECT_EQ(failures, 0);
    // Restores the default bind address for later tests.
    SetDefaultBindAddress("");
}

}  // namespace
}  // namespace kx
