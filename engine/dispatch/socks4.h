// SOCKS4 request header and the relay's 8-byte reply.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

inline constexpr uint8_t kSocks4Version = 4;
inline constexpr uint8_t kSocks4Connect = 1;
inline constexpr uint8_t kSocks4Bind = 2;
inline constexpr size_t kSocks4HeaderSize = 8;

struct Socks4Header {
    uint8_t command = 0;
    uint16_t port = 0;
    uint32_t address = 0;     // host order, first octet highest
    std::string addressText;  // "%d.%d.%d.%d"
};

enum class Socks4Parse { NotSocks, Short, Ok };

// A buffer whose first byte is 4: the 8-byte header. Short when fewer than 8 bytes arrived.
Socks4Parse ParseSocks4Header(std::string_view buf, Socks4Header& out);

// The 8 bytes {0x00, 0x5A, port high, port low, the four octets of address}.
std::string BuildSocks4Reply(uint16_t port, uint32_t address);

}  // namespace kx
