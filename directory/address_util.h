// The address and name helpers of the engine in the forms the directory uses them, and the name
// service seam of the refresh pass. Addresses are 32-bit host-order values, first octet in the high byte.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kx::dir {

inline constexpr uint32_t kNoAddress = 0xFFFFFFFF;

// Exactly four numbers 0..255 separated by dots (the engine's StringToAddress); true and *out set.
bool ParseAddress(std::string_view text, uint32_t* out);
// "%d.%d.%d.%d", first octet from the high byte.
std::string FormatAddress(uint32_t address);
// user + "@" + the last two labels of the lower-cased host (a host with one dot whole); a host without a
// dot is appended without "@".
std::string MakeMailAddress(std::string_view user, std::string_view host);

// Three-way ASCII case-insensitive comparison, byte order otherwise.
int CompareNoCase(std::string_view a, std::string_view b);

// Name resolution: first IPv4 address in host order, kNoAddress when the lookup fails. Replaceable so
// tests and the refresh pass can run against a fake name service.
using HostResolver = std::function<uint32_t(const std::string& host)>;
uint32_t ResolveWithSystem(const std::string& host);

}  // namespace kx::dir
