// The decisions of a UDP row's datagram relay, apart from its sockets: what a client's datagram becomes
// (dropped, sent upstream, or answered at once) and what an upstream datagram becomes (dropped, or passed
// to its client). The socket glue (udp_row_relay.h) carries out the result.
//
// The DNS row checks each query (a whole question of class IN, the line up or DNS allowed offline, the
// client's rights), sends it to the name server under an id of its own and matches the answer back by
// that id, its sender and its question; it logs each answer with the first address it holds. Without a
// name server the query is answered with server failure. Other rows relay datagrams to their fixed host or
// forwarding target and return what that host sends to the client that sent last.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/client_info.h"
#include "engine/core/settings.h"
#include "engine/dns/dns_message.h"
#include "engine/dns/dns_query_table.h"

namespace kx {

// What the relay needs of the engine document (the glue wraps EngineDoc; tests give their own).
class UdpRelayContext {
public:
    virtual ~UdpRelayContext() = default;
    virtual const EngineSettings& Settings() = 0;
    // The dial-up line is up (a connection is active).
    virtual bool IsOnline() = 0;
    // Brings the line up for the datagram (ConnectInternet, else after freeing the fax modem).
    virtual bool ConnectLine() = 0;
    // The directory's lookup; true when it knows the address.
    virtual bool LookupClient(const char* addressText, ClientInfo* out) = 0;
    virtual void LogEvent(int toUi, std::string_view text) = 0;
    // The first IPv4 address of a host (host order).
    virtual std::optional<uint32_t> Resolve(const std::string& host) = 0;
    // Milliseconds, for the expiry of queries in flight.
    virtual uint32_t Tick() = 0;
};

struct UdpOut {
    enum class Via {
        Upstream,  // from the relay's own socket to the upstream host
        Client,    // from the row's socket back to a client
    };
    Via via = Via::Upstream;
    uint32_t address = 0;  // host order
    uint16_t port = 0;
    std::string_view bytes;  // valid until the next call
};

class UdpRelayCore {
public:
    UdpRelayCore(UdpRelayContext& context, int row, uint32_t type);

    // One datagram from a LAN client, which reached the row's socket bound to localAddress.
    std::optional<UdpOut> FromClient(const uint8_t* data, size_t size, uint32_t fromAddress, uint16_t fromPort,
                                     uint32_t localAddress);
    // One datagram that arrived at the relay's own socket.
    std::optional<UdpOut> FromUpstream(const uint8_t* data, size_t size, uint32_t fromAddress, uint16_t fromPort);

    // The audio-stream row's upstream, learned by its outbound connection (any thread).
    void SetUpstream(const std::string& host, int port);

    bool IsDnsRow() const { return type_ == PROTO_DNS; }
    size_t PendingQueries() const { return queries_.Size(); }

private:
    struct Target {
        std::string host;
        int port = 0;
    };
    struct Client {
        ClientInfo info{};
        std::string name;  // directory name, else the address text
    };
    bool AdmitClient(uint32_t fromAddress, const std::string& fromText, uint32_t localAddress, Client& client,
                     std::optional<Target>& forward);
    Target ChooseUpstream(const std::optional<Target>& forward);
    std::optional<uint32_t> ResolveCached(const std::string& host);
    std::optional<UdpOut> RelayDnsQuery(const uint8_t* data, size_t size, const DnsQuestion& question,
                                        uint32_t fromAddress, uint16_t fromPort, const Client& client,
                                        uint32_t upstream, uint16_t port);
    std::optional<UdpOut> DnsAnswer(const uint8_t* data, size_t size, uint32_t fromAddress, uint16_t fromPort);

    UdpRelayContext& ctx_;
    int row_;
    uint32_t type_;
    std::string out_;
    DnsQueryTable queries_;

    // Other rows: the client of the most recent datagram and where it went.
    uint32_t lastClientAddress_ = 0;
    uint16_t lastClientPort_ = 0;
    uint32_t lastUpstreamAddress_ = 0;
    uint16_t lastUpstreamPort_ = 0;
    bool haveLastClient_ = false;

    std::mutex learnedLock_;
    Target learned_;

    // The upstream host's address, looked up again now and then.
    bool haveResolved_ = false;
    bool resolvedOk_ = false;
    std::string resolvedHost_;
    uint32_t resolvedAddress_ = 0;
    uint32_t resolvedAt_ = 0;
};

}  // namespace kx
