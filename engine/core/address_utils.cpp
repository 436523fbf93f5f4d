/*
 * Converts between dotted IPv4 text and host-order 32-bit values, tests addresses against octet
 * ranges, finds the first matching forwarding row, resolves host names and builds a mail address
 * from a user and a host. Both text parsers share ScanDotted; StringToAddress adds the count and
 * octet checks that ParseDottedAddress leaves out.
 */
#include "engine/core/address_utils.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/base/nocase.h"

namespace kx {
namespace {

// Reads up to max numbers separated by '.', the way "%d.%d..." scanning does: blanks may precede a
// number, a sign is allowed, at least one digit is needed, a '.' must follow each number but the last.
// Values wrap in 32 bits. Returns how many numbers were read.
int ScanDotted(const char* text, int max, uint32_t* values) {
    if (!text) return 0;
    const char* p = text;
    int count = 0;
    while (count < max) {
        if (count > 0) {
            // Each number after the first needs a '.' in front, so scanning "1.2.3" for four
            // numbers yields 3.
            if (*p != '.') break;
            ++p;
        }
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p))) break;
        uint32_t v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Unsigned arithmetic wraps, so 4294967296 reads as 0.
            v = v * 10u + static_cast<uint32_t>(*p - '0');
            ++p;
        }
        // Negation also wraps: "-1" gives 0xFFFFFFFF.
        values[count++] = negative ? 0u - v : v;
    }
    return count;
}

uint32_t Pack(const uint32_t* v) { return (v[0] << 24) + (v[1] << 16) + (v[2] << 8) + v[3]; }

}  // namespace

int StringToAddress(const char* text, uint32_t* out) {
    uint32_t v[5];
    // Asking for five numbers lets a trailing fifth be seen: "1.2.3.4.5" reads 5 and is rejected.
    if (ScanDotted(text, 5, v) != 4) return 0;
    // A negative number wraps to a large value and fails here too.
    for (int i = 0; i < 4; ++i) {
        if (v[i] > 255) return 0;
    }
    if (out) *out = Pack(v);
    return 1;
}

char* AddressToString(uint32_t value, char* buffer) {
    std::snprintf(buffer, 16, "%u.%u.%u.%u", (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                  value & 0xFF);
    return buffer;
}

std::string AddressToString(uint32_t value) {
    char buf[16];
    // The pointer returned into buf is turned into the string before buf goes out of scope.
    return AddressToString(value, buf);
}

int CompareAddresses(uint32_t a, uint32_t b) {
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

uint32_t ParseDottedAddress(const char* text) {
    uint32_t v[4];
    if (ScanDotted(text, 4, v) != 4) return 0xFFFFFFFFu;
    return Pack(v);
}

bool AddressInRange(uint32_t value, AddressRange range) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint32_t o = (value >> shift) & 0xFF;
        if (o < ((range.first >> shift) & 0xFF) || o > ((range.last >> shift) & 0xFF)) return false;
    }
    return true;
}

int FindForwardEntry(uint32_t client, uint32_t iface, uint32_t listenerType, uint8_t flush, uint32_t port,
                     const ForwardEntry* table, ForwardEntry* out) {
    // Rows are scanned in table order, so the earliest matching row wins; kForwardRows rows are
    // always examined.
    for (int i = 0; i < kForwardRows; ++i) {
        const ForwardEntry& row = table[i];
        if (row.lst_port != port) continue;
        if (row.lst_indi != 0 && row.lst_indi != iface) continue;
        if (row.type != static_cast<uint16_t>(listenerType & 0xFFFF)) continue;
        if (row.flush != flush) continue;
        if (!AddressInRange(client, {row.range_first, row.range_last})) continue;
        if (out) *out = row;
        return 1;
    }
    return 0;
}

uint32_t ResolveHostAddress(const char* host) {
    if (!host || !*host) return 0xFFFFFFFFu;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // The lookup is limited to IPv4 stream results, and only the first result is used.
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return 0xFFFFFFFFu;
    // The network-order address is converted to host order to match the rest of this file.
    uint32_t value = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return value;
}

int MakeMailAddress(const char* user, const char* host, std::string& out) {
    std::string h = ToLowerAscii(std::string_view(host ? host : ""));
    out = user ? user : "";
    size_t last = h.rfind('.');
    if (last == std::string::npos) {
        // Without a dot, the host follows the user directly with no '@'.
        out += h;
        return -1;
    }
    size_t before = last == 0 ? std::string::npos : h.rfind('.', last - 1);
    out += '@';
    out += before == std::string::npos ? h : h.substr(before + 1);
    return 0;
}

}  // namespace kx
