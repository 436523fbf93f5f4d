/*
 * Decides the fate of each datagram for one UDP row without touching sockets: FromClient admits
 * the sender, picks an upstream and either relays, answers with server failure or drops, while
 * FromUpstream passes replies back. DNS rows keep each relayed query in queries_ under a fresh id
 * and restore the client's id once Take matches the answer. Other rows remember only the last
 * client and upstream. Every result views out_, which the next call overwrites, so the caller must
 * send it before calling again.
 */
#include "engine/dns/udp_relay_core.h"

#include "engine/core/address_utils.h"
#include "engine/dns/dns_message.h"
#include "engine/dns/dns_texts.h"
#include "platform/base/record.h"

namespace kx {

namespace {
// A host name's address is looked up again after this long (a failed lookup too).
constexpr uint32_t kResolveLifetimeMs = 60000;
}  // namespace

UdpRelayCore::UdpRelayCore(UdpRelayContext& context, int row, uint32_t type)
    : ctx_(context), row_(row), type_(RowProtocol(type)) {}

// Only the audio-stream row reads learned_, in ChooseUpstream; the lock lets another thread set it
// while datagrams are being relayed.
void UdpRelayCore::SetUpstream(const std::string& host, int port) {
    std::lock_guard<std::mutex> g(learnedLock_);
    learned_ = Target{host, port};
}

std::optional<uint32_t> UdpRelayCore::ResolveCached(const std::string& host) {
    uint32_t now = ctx_.Tick();
    // The cache holds one host, and asking for another replaces it; a failed lookup is cached too,
    // so for a minute datagrams are dropped without resolving again. The unsigned difference
    // survives tick wrap: resolvedAt_ 0xFFFFFF00 and now 0x100 give 512 ms, still fresh.
    if (haveResolved_ && host == resolvedHost_ && now - resolvedAt_ < kResolveLifetimeMs) {
        if (!resolvedOk_) return std::nullopt;
        return resolvedAddress_;
    }
    std::optional<uint32_t> address = ctx_.Resolve(host);
    haveResolved_ = true;
    resolvedHost_ = host;
    resolvedAt_ = now;
    resolvedOk_ = address.has_value();
    resolvedAddress_ = address.value_or(0);
    return address;
}

bool UdpRelayCore::AdmitClient(uint32_t fromAddress, const std::string& fromText, uint32_t localAddress,
                               Client& client, std::optional<Target>& forward) {
    const EngineSettings& s = ctx_.Settings();
    const ProtocolEntry& row = s.ProtocolTable[row_];
    // Whether the sender lies in the configured intranet range decides both the forwarding lookup
    // and how an unknown client is treated.
    const bool intranet = AddressInRange(fromAddress, {s.intranet_first, s.intranet_last});

    ForwardEntry fwd{};
    // A forwarding entry gives a target, but a row with its own server name overrides it because
    // that assignment comes after.
    if (FindForwardEntry(fromAddress, localAddress, 0, intranet ? 1 : 0, row.from_cli, s.ForwardTable, &fwd))
        forward = Target{std::string(FieldText(fwd.send_to)), static_cast<int>(fwd.port_to)};
    if (row.to_srv_name[0]) forward = Target{std::string(FieldText(row.to_srv_name)), static_cast<int>(row.to_srv)};

    client.info = ClientInfo{};
    bool found = ctx_.LookupClient(fromText.c_str(), &client.info);
    // The audio-stream row skips both this directory check and the rights check below, so any
    // sender is admitted.
    if (!found && type_ != PROTO_REAL_AUDIO) {
        // An unknown LAN client is refused; outside clients get the rights of the entry that holds 0.0.0.0.
        if (intranet) return false;
        client.info = ClientInfo{};
        if (!ctx_.LookupClient("0.0.0.0", &client.info)) return false;
    }
    // The row's protocol bit must be among the client's extra rights; e.g. a DNS row needs the
    // PROTO_DNS bit.
    if ((type_ & static_cast<uint32_t>(client.info.extraRights)) == 0 && type_ != PROTO_REAL_AUDIO) return false;
    std::string_view name = FieldText(client.info.name);
    client.name = name.empty() ? fromText : std::string(name);
    return true;
}

// Lowest priority first: the DNS server setting for DNS rows or the learned target for audio rows,
// then the forwarding target, which includes the row's fixed server name. Other rows without one
// get an empty host, which FromClient treats as nowhere to send.
UdpRelayCore::Target UdpRelayCore::ChooseUpstream(const std::optional<Target>& forward) {
    const EngineSettings& s = ctx_.Settings();
    Target t;
    if (type_ == PROTO_DNS) t = Target{std::string(FieldText(s.DNSServer)), static_cast<int>(s.ProtocolTable[row_].to_srv)};
    if (type_ == PROTO_REAL_AUDIO) {
        std::lock_guard<std::mutex> g(learnedLock_);
        t = learned_;
    }
    if (forward) t = *forward;
    return t;
}

std::optional<UdpOut> UdpRelayCore::FromClient(const uint8_t* data, size_t size, uint32_t fromAddress,
                                               uint16_t fromPort, uint32_t localAddress) {
    if (!data || size == 0) return std::nullopt;
    const EngineSettings& s = ctx_.Settings();
    std::optional<DnsQuestion> question;
    if (type_ == PROTO_DNS) {
        // Only a whole query of class IN is relayed; anything else is dropped without an answer.
        std::optional<DnsHeader> header = ReadDnsHeader(data, size);
        if (!header || header->IsResponse()) return std::nullopt;
        question = ReadDnsQuestion(data, size);
        if (!question || question->qclass != kDnsClassIN) return std::nullopt;
        // A DNS query goes on only with the line up (permanent or online), or when DNS is allowed
        // offline.
        bool lineUp = (s.Flags & FLAG_PERMANENT_LINE) || ctx_.IsOnline();
        if (!lineUp && !(s.Flags & FLAG_DNS_OFFLINE)) return std::nullopt;
    }

    const std::string fromText = AddressToString(fromAddress);
    Client client;
    std::optional<Target> forward;
    if (!AdmitClient(fromAddress, fromText, localAddress, client, forward)) return std::nullopt;
    // Admission comes before dialling, so a refused client never brings the line up.
    if (!ctx_.ConnectLine()) return std::nullopt;

    Target upstream = ChooseUpstream(forward);
    // The port must be 1..65535; a target without a valid port falls through to the no-server
    // path.
    if (!upstream.host.empty() && upstream.port > 0 && upstream.port <= 0xFFFF) {
        std::optional<uint32_t> address = ResolveCached(upstream.host);
        // An upstream that does not resolve drops the datagram, DNS included, with no
        // server-failure answer.
        if (!address) return std::nullopt;
        if (type_ == PROTO_DNS) {
            if (s.DNSMsg) ctx_.LogEvent(1, DnsQueryRelayedText());
            return RelayDnsQuery(data, size, *question, fromAddress, fromPort, client, *address,
                                 static_cast<uint16_t>(upstream.port));
        }
        // Each datagram overwrites this record, so FromUpstream returns replies only to the most
        // recent sender.
        lastClientAddress_ = fromAddress;
        lastClientPort_ = fromPort;
        lastUpstreamAddress_ = *address;
        lastUpstreamPort_ = static_cast<uint16_t>(upstream.port);
        haveLastClient_ = true;
        out_.assign(reinterpret_cast<const char*>(data), size);
        return UdpOut{UdpOut::Via::Upstream, *address, static_cast<uint16_t>(upstream.port), out_};
    }

    // Nowhere to send it: a DNS query is answered with server failure; other datagrams are dropped.
    if (type_ != PROTO_DNS) return std::nullopt;
    ctx_.LogEvent(client.info.found ? 1 : 0, FormatDnsNoServerText(client.name, 53, "dns", question->name));
    out_.assign(reinterpret_cast<const char*>(data), size);
    // The copy of the query is turned into the failure reply in place and goes back through the
    // row's socket to its sender.
    MakeDnsServerFailureEcho(reinterpret_cast<uint8_t*>(out_.data()), out_.size());
    return UdpOut{UdpOut::Via::Client, fromAddress, fromPort, out_};
}

std::optional<UdpOut> UdpRelayCore::RelayDnsQuery(const uint8_t* data, size_t size, const DnsQuestion& question,
                                                  uint32_t fromAddress, uint16_t fromPort, const Client& client,
                                                  uint32_t upstream, uint16_t port) {
    PendingDnsQuery p;
    // The client's id, read from the first two header bytes, is written back into the answer by
    // DnsAnswer.
    p.clientId = DnsU16(data);
    p.clientAddress = fromAddress;
    p.clientPort = fromPort;
    p.upstreamAddress = upstream;
    p.upstreamPort = port;
    p.name = question.name;
    p.qtype = question.qtype;
    p.qclass = question.qclass;
    p.clientName = client.name;
    p.rights = client.info.rights;
    p.found = client.info.found;
    // Add may evict the oldest pending query when the table is full; that query's answer will then
    // be dropped.
    uint16_t id = queries_.Add(std::move(p), ctx_.Tick());
    out_.assign(reinterpret_cast<const char*>(data), size);
    PutDnsU16(reinterpret_cast<uint8_t*>(out_.data()), id);
    return UdpOut{UdpOut::Via::Upstream, upstream, port, out_};
}

std::optional<UdpOut> UdpRelayCore::FromUpstream(const uint8_t* data, size_t size, uint32_t fromAddress,
                                                 uint16_t fromPort) {
    if (!data || size == 0) return std::nullopt;
    if (type_ == PROTO_DNS) return DnsAnswer(data, size, fromAddress, fromPort);
    // Only the host the last datagram went to may answer, and its answer goes to that datagram's client.
    if (!haveLastClient_ || fromAddress != lastUpstreamAddress_ || fromPort != lastUpstreamPort_) return std::nullopt;
    out_.assign(reinterpret_cast<const char*>(data), size);
    return UdpOut{UdpOut::Via::Client, lastClientAddress_, lastClientPort_, out_};
}

std::optional<UdpOut> UdpRelayCore::DnsAnswer(const uint8_t* data, size_t size, uint32_t fromAddress,
                                              uint16_t fromPort) {
    std::optional<DnsHeader> header = ReadDnsHeader(data, size);
    if (!header || !header->IsResponse()) return std::nullopt;
    std::optional<DnsQuestion> question = ReadDnsQuestion(data, size);
    if (!question) return std::nullopt;
    // Take fails for an unknown or expired id, another sender or another question; the answer is
    // then dropped unlogged.
    std::optional<PendingDnsQuery> query = queries_.Take(header->id, fromAddress, fromPort, question->name,
                                                         question->qtype, question->qclass, ctx_.Tick());
    if (!query) return std::nullopt;

    const EngineSettings& s = ctx_.Settings();
    if (s.DNSMsg) ctx_.LogEvent(1, DnsAnswerReceivedText());
    bool isAddress = false;
    std::string answer = DnsAnswerText(data, size, &isAddress);
    // The traffic line is written only when the client's rights include DNS; toUi follows whether
    // the client was found in the directory.
    if (static_cast<uint32_t>(query->rights) & PROTO_DNS)
        ctx_.LogEvent(query->found ? 1 : 0, FormatDnsTrafficLine(isAddress, query->clientName, question->name, answer));

    out_.assign(reinterpret_cast<const char*>(data), size);
    PutDnsU16(reinterpret_cast<uint8_t*>(out_.data()), query->clientId);
    return UdpOut{UdpOut::Via::Client, query->clientAddress, query->clientPort, out_};
}

}  // namespace kx
