/*
 * Relays UDP through two sockets on ports the system picks: Outer faces the client and the target,
 * and Inner faces the upstream. A datagram on Outer from anyone but the set target is sent to the
 * target. One from the target, or any datagram when no target port is set, makes its sender the
 * client and goes upstream through Inner. Anything on Inner goes back to that client through
 * Outer.
 */
#include "engine/relay/pna_udp_relay.h"

#include "engine/relay/relay_constants.h"
#include "platform/net/async_socket.h"

namespace kx {

// Outer and Inner only read a datagram of up to kRelayChunk bytes and hand it to the relay; empty
// or failed reads are dropped.
class PnaUdpRelay::Outer final : public AsyncSocket {
public:
    explicit Outer(PnaUdpRelay& relay) : relay_(relay) {}
    void OnReceive(int) override {
        char buf[kRelayChunk];
        std::string address;
        unsigned port = 0;
        int n = ReceiveFrom(buf, sizeof buf, address, port);
        if (n > 0) relay_.FromOuter(buf, n, address, port);
    }

private:
    PnaUdpRelay& relay_;
};

class PnaUdpRelay::Inner final : public AsyncSocket {
public:
    explicit Inner(PnaUdpRelay& relay) : relay_(relay) {}
    void OnReceive(int) override {
        char buf[kRelayChunk];
        std::string address;
        unsigned port = 0;
        int n = ReceiveFrom(buf, sizeof buf, address, port);
        if (n > 0) relay_.FromInner(buf, n);
    }

private:
    PnaUdpRelay& relay_;
};

std::unique_ptr<PnaUdpRelay> PnaUdpRelay::Open(const std::string& localAddress, const std::string& targetHost,
                                               int targetPort) {
    std::unique_ptr<PnaUdpRelay> relay(new PnaUdpRelay);
    relay->targetHost_ = targetHost;
    relay->targetPort_ = targetPort;
    relay->outer_ = std::make_unique<Outer>(*relay);
    relay->inner_ = std::make_unique<Inner>(*relay);
    const char* address = localAddress.empty() ? nullptr : localAddress.c_str();
    // Port 0 lets the system choose the port; Outer is bound to localAddress when one is given. If
    // either socket cannot be made, no relay is returned.
    if (!relay->outer_->Create(0, SOCK_DGRAM, FD_READ, address)) return nullptr;
    if (!relay->inner_->Create(0, SOCK_DGRAM, FD_READ)) return nullptr;
    return relay;
}

PnaUdpRelay::~PnaUdpRelay() = default;

int PnaUdpRelay::Port() const {
    std::string address;
    unsigned port = 0;
    // This gives 0 when the socket's name cannot be read.
    return outer_->GetSockName(address, port) ? static_cast<int>(port) : 0;
}

int PnaUdpRelay::InnerPort() const {
    std::string address;
    unsigned port = 0;
    return inner_->GetSockName(address, port) ? static_cast<int>(port) : 0;
}

void PnaUdpRelay::SetUpstream(const std::string& host, int port) {
    upstreamHost_ = host;
    upstreamPort_ = port;
}

void PnaUdpRelay::FromOuter(const char* data, int size, const std::string& address, unsigned port) {
    bool fromTarget = address == targetHost_ && static_cast<int>(port) == targetPort_;
    // With targetPort_ at 0, no datagram counts as coming from a non-target sender, so each one
    // takes the upstream branch.
    if (targetPort_ > 0 && !fromTarget) {
        outer_->SendTo(data, size, static_cast<unsigned>(targetPort_), targetHost_);
        return;
    }
    // The latest sender from that branch becomes the client, so replies follow whoever sent last.
    clientHost_ = address;
    clientPort_ = port;
    // With no upstream set, the datagram is dropped, but its sender is still recorded.
    if (upstreamPort_ > 0) inner_->SendTo(data, size, static_cast<unsigned>(upstreamPort_), upstreamHost_);
}

void PnaUdpRelay::FromInner(const char* data, int size) {
    // Until a client is recorded, datagrams from upstream are dropped.
    if (clientPort_ > 0) outer_->SendTo(data, size, clientPort_, clientHost_);
}

}  // namespace kx
