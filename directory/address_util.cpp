#include "directory/address_util.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>

namespace kx::dir {

bool ParseAddress(std::string_view text, uint32_t* out) {
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        size_t start = i;
        uint32_t octet = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 4) {
            octet = octet * 10 + uint32_t(text[i] - '0');
            ++i;
        }
        if (i == start || octet > 255) return false;
        value = (value << 8) | octet;
    }
    if (i != text.size()) return false;
    if (out) *out = value;
    return true;
}

std::string FormatAddress(uint32_t a) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

std::string MakeMailAddress(std::string_view user, std::string_view host) {
    std::string lower(host);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t last = lower.rfind('.');
    if (last == std::string::npos) return std::string(user) + lower;
    size_t secondLast = last == 0 ? std::string::npos : lower.rfind('.', last - 1);
    std::string domain = secondLast == std::string::npos ? lower : lower.substr(secondLast + 1);
    return std::string(user) + "@" + domain;
}

int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i]));
        int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

uint32_t ResolveWithSystem(const std::string& host) {
    if (host.empty()) return kNoAddress;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return kNoAddress;
    uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return a;
}

}  // namespace kx::dir
