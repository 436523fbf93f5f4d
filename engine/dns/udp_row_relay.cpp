/*
 * Connects UdpRelayCore to real sockets for one UDP row: client datagrams arrive through the row's
 * listening socket, upstream replies through a companion RequestSocketUDP on an ephemeral port,
 * and Deliver sends each result on the socket its Via names. DocUdpRelayContext answers the core's
 * questions from the engine document. Both receive paths drain up to 64 datagrams per wake-up, and
 * AddDnsTopicHooks installs the factory that builds one relay per row.
 */
#include "engine/dns/udp_row_relay.h"

#include <arpa/inet.h>

#include "engine/core/address_utils.h"
#include "engine/core/engine_doc.h"
#include "engine/listen/listen_socket_udp.h"
#include "platform/base/clock.h"

namespace kx {

namespace {

// Datagrams taken per read notification before the loop serves the thread's other socket again.
constexpr int kDatagramsPerWake = 64;
constexpr int kMaxDatagram = 4096;
// Receive room of the relay's sockets: a burst of queries (or a short stall of this thread) is held by
// the system instead of being dropped.
constexpr int kReceiveBuffer = 1 << 20;

void WidenReceiveBuffer(AsyncSocket& socket) {
    int size = kReceiveBuffer;
    socket.SetSockOpt(SO_RCVBUF, &size, sizeof size);
}

class DocUdpRelayContext final : public UdpRelayContext {
public:
    explicit DocUdpRelayContext(EngineDoc& doc) : doc_(doc) {}
    const EngineSettings& Settings() override { return doc_.Settings; }
    bool IsOnline() override { return doc_.IsOnline() != 0; }
    // Tries a normal connect first; only if that fails does it free the fax modem and try again.
    bool ConnectLine() override {
        return doc_.ConnectInternet(0, 0) != 0 || doc_.ConnectInternetFreeingFaxModem(0, 0) != 0;
    }
    bool LookupClient(const char* addressText, ClientInfo* out) override {
        return doc_.LookupClientByAddressText(addressText, out) != 0;
    }
    void LogEvent(int toUi, std::string_view text) override { doc_.LogEvent(toUi, text); }
    std::optional<uint32_t> Resolve(const std::string& host) override {
        in_addr a{};
        if (!LookupHostIPv4(host, a)) return std::nullopt;
        // The lookup yields network order; the core works in host order, so it is converted here.
        return ntohl(a.s_addr);
    }
    uint32_t Tick() override { return GetTickCount(); }

private:
    EngineDoc& doc_;
};

}  // namespace

std::unique_ptr<UdpRelayContext> MakeDocUdpRelayContext(EngineDoc& doc) {
    return std::make_unique<DocUdpRelayContext>(doc);
}

void RequestSocketUDP::OnReceive(int) {
    uint8_t buf[kMaxDatagram];
    for (int i = 0; i < kDatagramsPerWake; ++i) {
        std::string from;
        unsigned fromPort = 0;
        int n = ReceiveFrom(buf, sizeof buf, from, fromPort);
        // A negative result ends the batch until the next read notification.
        if (n < 0) return;
        relay_.OnUpstreamDatagram(buf, static_cast<size_t>(n), ParseDottedAddress(from.c_str()),
                                  static_cast<uint16_t>(fromPort));
    }
}

UdpRowRelay::UdpRowRelay(std::unique_ptr<UdpRelayContext> context, int row, uint32_t type)
    : context_(std::move(context)), core_(*context_, row, type) {
    auto socket = std::make_unique<RequestSocketUDP>(*this);
    // If the companion socket cannot be made, upstream_ stays null: Deliver then drops
    // upstream-bound results and UpstreamSocketPort reports 0.
    if (socket->Create(0, SOCK_DGRAM, FD_READ)) {
        WidenReceiveBuffer(*socket);
        upstream_ = std::move(socket);
    }
}

// The companion socket, whose handler calls back into this relay, is closed before core_ and
// context_ go.
UdpRowRelay::~UdpRowRelay() { upstream_.reset(); }

unsigned UdpRowRelay::UpstreamSocketPort() const {
    if (!upstream_) return 0;
    std::string address;
    unsigned port = 0;
    return upstream_->GetSockName(address, port) ? port : 0;
}

void UdpRowRelay::OnDatagram(ListenSocketUDP& socket, const uint8_t* data, size_t size, uint32_t fromAddress,
                             uint16_t fromPort) {
    OnClientDatagram(socket, data, size, fromAddress, fromPort);
}

void UdpRowRelay::OnClientDatagram(AsyncSocket& rowSocket, const uint8_t* data, size_t size, uint32_t fromAddress,
                                   uint16_t fromPort) {
    // Deliver sends client-bound results on the socket that last delivered a client datagram;
    // replies arriving before any client datagram are dropped.
    rowSocket_ = &rowSocket;
    // The local address is read once and passed to the core for the forwarding-entry lookup; the
    // row socket's receive room is widened at the same time.
    if (!localKnown_) {
        std::string address;
        unsigned port = 0;
        if (rowSocket.GetSockName(address, port)) localAddress_ = ParseDottedAddress(address.c_str());
        localKnown_ = true;
        WidenReceiveBuffer(rowSocket);
    }
    std::optional<UdpOut> out = core_.FromClient(data, size, fromAddress, fromPort, localAddress_);
    if (out) Deliver(*out);
    // What else is waiting is taken now, without a trip through the loop per datagram.
    uint8_t buf[kMaxDatagram];
    // Starts at 1 because the datagram passed in already counts toward the 64 per wake-up.
    for (int i = 1; i < kDatagramsPerWake; ++i) {
        std::string from;
        unsigned port = 0;
        int n = rowSocket.ReceiveFrom(buf, sizeof buf, from, port);
        if (n < 0) return;
        out = core_.FromClient(buf, static_cast<size_t>(n), ParseDottedAddress(from.c_str()), static_cast<uint16_t>(port),
                               localAddress_);
        if (out) Deliver(*out);
    }
}

void UdpRowRelay::OnUpstreamDatagram(const uint8_t* data, size_t size, uint32_t fromAddress, uint16_t fromPort) {
    std::optional<UdpOut> out = core_.FromUpstream(data, size, fromAddress, fromPort);
    if (out) Deliver(*out);
}

void UdpRowRelay::Deliver(const UdpOut& out) {
    AsyncSocket* socket = out.via == UdpOut::Via::Upstream ? static_cast<AsyncSocket*>(upstream_.get()) : rowSocket_;
    if (!socket) return;
    // A datagram that cannot go now is lost, as on any busy UDP path; the client asks again.
    socket->SendTo(out.bytes.data(), static_cast<int>(out.bytes.size()), out.port, AddressToString(out.address));
}

void AddDnsTopicHooks(EngineTopicHooks& hooks) {
    // Each UDP row gets its own relay and its own context over the document.
    hooks.CreateDatagramRelay = [](EngineDoc& doc, int row, uint32_t type) -> std::unique_ptr<DatagramRelay> {
        return std::make_unique<UdpRowRelay>(MakeDocUdpRelayContext(doc), row, type);
    };
}

}  // namespace kx
