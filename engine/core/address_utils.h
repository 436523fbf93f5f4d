// IPv4 address texts, range tests and the forwarding-row match. Addresses are host order, first octet
// in the highest byte.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/settings.h"

namespace kx {

// Exactly four dotted numbers, each 0..255 ("1.2.3.4.5" and "10.0.0.256" fail). Stores the value when
// out is given; 1 on success, else 0.
int StringToAddress(const char* text, uint32_t* out = nullptr);
// "%d.%d.%d.%d" into buffer (at least 16 chars); returns buffer.
char* AddressToString(uint32_t value, char* buffer);
std::string AddressToString(uint32_t value);
// Sort callback: 0 equal, -1 first smaller (unsigned), 1 otherwise.
int CompareAddresses(uint32_t a, uint32_t b);
// Four dotted numbers without range checks, wrapped to 32 bits ("300.1.1.1" is 0x2C010101);
// 0xFFFFFFFF when four numbers cannot be read.
uint32_t ParseDottedAddress(const char* text);

struct AddressRange {
    uint32_t first;
    uint32_t last;
};
// Octet by octet: every octet of value lies within the same octets of first and last.
bool AddressInRange(uint32_t value, AddressRange range);

// First forwarding row that matches the port, the interface (row 0 = any), the listener type's low
// 16 bits, the flush byte and the client range; copied into out. 1 when found, else 0.
int FindForwardEntry(uint32_t client, uint32_t iface, uint32_t listenerType, uint8_t flush, uint32_t port,
                     const ForwardEntry* table, ForwardEntry* out);

// First IPv4 address of the name lookup, host order; 0xFFFFFFFF when the lookup fails.
uint32_t ResolveHostAddress(const char* host);

// user "@" the last two labels of host, lower-cased (one dot: the whole host); 0. Without a dot:
// user followed directly by the host and -1.
int MakeMailAddress(const char* user, const char* host, std::string& out);

}  // namespace kx
