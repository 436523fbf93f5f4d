// The datagram relay of a UDP row, on the row's listener thread: the row's socket hands it every client
// datagram, and its companion socket (RequestSocketUDP, on any local port) talks to the upstream host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/engine_hooks.h"
#include "engine/dns/udp_relay_core.h"
#include "platform/net/async_socket.h"

namespace kx {

class EngineDoc;
class UdpRowRelay;

// The relay's socket toward the upstream host; what arrives on it goes back to the relay.
class RequestSocketUDP final : public AsyncSocket {
public:
    explicit RequestSocketUDP(UdpRowRelay& relay) : relay_(relay) {}
    void OnReceive(int nErrorCode) override;

private:
    UdpRowRelay& relay_;
};

class UdpRowRelay final : public DatagramRelay {
public:
    // On the thread that will serve the row's socket; the companion socket is made there too.
    UdpRowRelay(std::unique_ptr<UdpRelayContext> context, int row, uint32_t type);
    ~UdpRowRelay() override;

    void OnDatagram(ListenSocketUDP& socket, const uint8_t* data, size_t size, uint32_t fromAddress,
                    uint16_t fromPort) override;
    // The same for any socket of the row (tests use a plain one).
    void OnClientDatagram(AsyncSocket& rowSocket, const uint8_t* data, size_t size, uint32_t fromAddress,
                          uint16_t fromPort);
    void OnUpstreamDatagram(const uint8_t* data, size_t size, uint32_t fromAddress, uint16_t fromPort);
    // The audio-stream row's upstream, learned by its outbound connection.
    void SetUpstream(const std::string& host, int port) { core_.SetUpstream(host, port); }

    // The companion socket's port (0 when it could not be made).
    unsigned UpstreamSocketPort() const;
    const UdpRelayCore& Core() const { return core_; }

private:
    void Deliver(const UdpOut& out);

    std::unique_ptr<UdpRelayContext> context_;
    UdpRelayCore core_;
    std::unique_ptr<RequestSocketUDP> upstream_;
    AsyncSocket* rowSocket_ = nullptr;
    uint32_t localAddress_ = 0;
    bool localKnown_ = false;
};

// The relay's context over the engine document.
std::unique_ptr<UdpRelayContext> MakeDocUdpRelayContext(EngineDoc& doc);

// Fills the datagram relay entry of the engine's topic hooks (the program calls it before the document
// starts).
void AddDnsTopicHooks(EngineTopicHooks& hooks);

}  // namespace kx
