// The DNS relay's log texts, by the ids its callers use. The wording is ours; each keeps the arguments its
// caller passes. They are traffic lines: kind, client, port, protocol, host, detail.
#pragma once
#include <string>
#include <string_view>

namespace kx {

enum DnsTextId : int {
    TEXT_DNS_NO_SERVER = 1251,        // (client, port, protocol, question name)
    TEXT_DNS_QUERY_RELAYED = 1297,    // ()
    TEXT_DNS_ANSWER_RECEIVED = 1298,  // ()
};

std::string FormatDnsNoServerText(std::string_view client, int port, std::string_view protocol,
                                  std::string_view name);
std::string DnsQueryRelayedText();
std::string DnsAnswerReceivedText();

// The traffic line of a relayed answer: "%s,%s,%d,%s,%s,%s" with the kind ("Web" for an address answer,
// "Sys" for an error), the client, 53, "dns", the question name and the answer text.
std::string FormatDnsTrafficLine(bool isAddress, std::string_view client, std::string_view name,
                                 std::string_view answer);

}  // namespace kx
