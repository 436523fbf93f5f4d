// Fuzz target for the DNS relay's packet handling: the input is read as a client's query and as an
// upstream answer (carrying the id the relay chose, so the answer path runs to the end), through the
// message readers and the relay's decisions for the DNS row and a plain UDP row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/address_utils.h"
#include "engine/dns/dns_message.h"
#include "engine/dns/udp_relay_core.h"
#include "platform/base/record.h"

namespace {

using namespace kx;

class FuzzContext final : public UdpRelayContext {
public:
    FuzzContext() {
        s.Flags = FLAG_PERMANENT_LINE;
        SetFieldText(s.DNSServer, "127.0.0.2");
        s.intranet_first = 0x7F000000;
        s.intranet_last = 0x7F0000FF;
        s.DNSMsg = 1;
        s.ProtocolTable[9].from_cli = 53;
        s.ProtocolTable[9].to_srv = 53;
        s.ProtocolTable[7].from_cli = 4000;
        s.ProtocolTable[7].to_srv = 4000;
        SetFieldText(s.ProtocolTable[7].to_srv_name, "127.0.0.2");
    }
    const EngineSettings& Settings() override { return s; }
    bool IsOnline() override { return true; }
    bool ConnectLine() override { return true; }
    bool LookupClient(const char*, ClientInfo* out) override {
        out->rights = out->extraRights = 0x7DFF;
        out->found = 1;
        return true;
    }
    void LogEvent(int, std::string_view text) override { logged += text.size(); }
    std::optional<uint32_t> Resolve(const std::string&) override { return 0x7F000002; }
    uint32_t Tick() override { return tick += 7; }

    EngineSettings s{};
    size_t logged = 0;
    uint32_t tick = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string name;
    size_t offset = kDnsHeaderSize;
    ReadDnsName(data, size, offset, &name);
    ReadDnsQuestion(data, size);
    DnsAnswerText(data, size);

    static FuzzContext ctx;
    static UdpRelayCore dns(ctx, 9, LISTEN_UDP | PROTO_DNS);
    static UdpRelayCore other(ctx, 7, LISTEN_UDP | PROTO_ICQ);

    std::optional<UdpOut> up = dns.FromClient(data, size, 0x7F000005, 40000, 0x7F000001);
    if (up && up->via == UdpOut::Via::Upstream && size >= 2) {
        // The same bytes as the server's answer, under the id the relay sent.
        std::vector<uint8_t> answer(data, data + size);
        std::memcpy(answer.data(), up->bytes.data(), 2);
        answer[2] |= 0x80;
        dns.FromUpstream(answer.data(), answer.size(), 0x7F000002, 53);
    }
    dns.FromUpstream(data, size, 0x7F000002, 53);
    other.FromClient(data, size, 0x7F000005, 40000, 0x7F000001);
    other.FromUpstream(data, size, 0x7F000002, 4000);
    return 0;
}
