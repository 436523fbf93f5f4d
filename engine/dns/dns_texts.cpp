/*
 * Builds the relay's log lines as comma-separated fields: kind, client, port, protocol, host,
 * detail; the two fixed texts leave client and host empty.
 */
#include "engine/dns/dns_texts.h"

namespace kx {

std::string FormatDnsNoServerText(std::string_view client, int port, std::string_view protocol,
                                  std::string_view name) {
    std::string s = "Sys,";
    s.append(client).append(",").append(std::to_string(port)).append(",").append(protocol).append(",");
    s.append(name).append(",no DNS server is set: answered with server failure");
    return s;
}

std::string DnsQueryRelayedText() { return "Sys,,53,dns,,query relayed to the DNS server"; }

std::string DnsAnswerReceivedText() { return "Sys,,53,dns,,answer received from the DNS server"; }

std::string FormatDnsTrafficLine(bool isAddress, std::string_view client, std::string_view name,
                                 std::string_view answer) {
    std::string s = isAddress ? "Web," : "Sys,";
    s.append(client).append(",53,dns,").append(name).append(",").append(answer);
    return s;
}

}  // namespace kx
