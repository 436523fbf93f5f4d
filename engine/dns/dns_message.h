// Reading DNS messages (RFC 1035) as the relay needs them: the header fields it tests, the question, and
// the first address record of an answer. Every read is bounded by the datagram; a message that does not
// read is reported as such, never guessed at.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

inline constexpr size_t kDnsHeaderSize = 12;
inline constexpr size_t kDnsMaxNameLength = 255;  // wire length of a name, length bytes included
inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsClassIN = 1;

inline uint16_t DnsU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void PutDnsU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

struct DnsHeader {
    uint16_t id = 0;
    uint16_t flags = 0;  // bytes 2-3
    uint16_t qdcount = 0;
    uint16_t ancount = 0;
    uint16_t nscount = 0;
    uint16_t arcount = 0;
    bool IsResponse() const { return (flags & 0x8000) != 0; }
    int Rcode() const { return flags & 0x000F; }
};
std::optional<DnsHeader> ReadDnsHeader(const uint8_t* msg, size_t size);

// Reads the name at offset: length-prefixed labels up to a zero byte, or up to a compression pointer (two
// bytes from 0xC0) that leads to an earlier place of the message. The offset moves past the name as it
// lies at that place. dotted (when given) gets the labels joined by dots, in the presentation form: a
// byte that is not a printable letter of a name (and the dot, comma and backslash inside a label) is
// written "\DDD", so the text is safe inside a comma-separated log line. False when the name runs past
// the datagram, loops, is longer than 255 bytes or uses a label type other than these two.
bool ReadDnsName(const uint8_t* msg, size_t size, size_t& offset, std::string* dotted);

struct DnsQuestion {
    std::string name;  // dotted, presentation form; empty for the root
    uint16_t qtype = 0;
    uint16_t qclass = 0;
    size_t end = 0;    // offset just past QCLASS
};
// The header and the first question; nullopt when there is no whole question.
std::optional<DnsQuestion> ReadDnsQuestion(const uint8_t* msg, size_t size);

// ASCII case-insensitive name comparison (DNS names compare so).
bool SameDnsName(std::string_view a, std::string_view b);

// The first A record of the answer section: "%d.%d.%d.%d", or nullopt when the answer holds none (the
// scan stops at the first record that does not read).
std::optional<std::string> FirstAddressRecord(const uint8_t* msg, size_t size);

// The text a relayed answer is logged with: RCODE 0 gives the first A record's address (or "No address
// record"), the others their name. isAddress is true for RCODE 0.
std::string DnsAnswerText(const uint8_t* msg, size_t size, bool* isAddress = nullptr);
const char* DnsRcodeText(int rcode);

// The answer to a query that no name server can take: the query itself marked as a response (QR) with
// recursion available and RCODE 2, server failure.
void MakeDnsServerFailureEcho(uint8_t* msg, size_t size);

}  // namespace kx
