/*
 * Decodes the fixed 8-byte SOCKS4 request header and builds the relay's grant reply; both keep the
 * port and address in network byte order.
 */
#include "engine/dispatch/socks4.h"

namespace kx {

Socks4Parse ParseSocks4Header(std::string_view buf, Socks4Header& out) {
    // The version byte is tested before the length, so an empty or non-4 buffer is NotSocks even
    // when it is shorter than 8 bytes.
    if (buf.empty() || uint8_t(buf[0]) != kSocks4Version) return Socks4Parse::NotSocks;
    if (buf.size() < kSocks4HeaderSize) return Socks4Parse::Short;
    auto byte = [&](size_t i) { return uint32_t(uint8_t(buf[i])); };
    out.command = uint8_t(byte(1));
    out.port = uint16_t(byte(2) << 8 | byte(3));
    out.address = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    out.addressText = std::to_string(byte(4)) + "." + std::to_string(byte(5)) + "." + std::to_string(byte(6)) +
                      "." + std::to_string(byte(7));
    return Socks4Parse::Ok;
}

std::string BuildSocks4Reply(uint16_t port, uint32_t address) {
    std::string reply(8, '\0');
    reply[1] = char(0x5A);
    reply[2] = char(port >> 8);
    reply[3] = char(port & 0xFF);
    for (int i = 0; i < 4; ++i) reply[4 + i] = char((address >> (24 - 8 * i)) & 0xFF);
    return reply;
}

}  // namespace kx
