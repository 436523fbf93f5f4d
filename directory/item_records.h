// The 800-byte item block every directory item carries, written to the data file as it stands. The mail
// block and its account entries are the client record's (engine/core/client_info.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/client_info.h"
#include "platform/base/record.h"

namespace kx {

// Item block flags byte.
inline constexpr uint8_t kUserByHostName = 0x02;  // user: address given by host name
inline constexpr uint8_t kGroupHasRange = 0x01;   // group and corporate: explicit range given

struct ItemBlock {
    uint8_t flags;
    char address[17];   // user: dotted address; group: low address text
    char host[257];     // user: host name
    char comment[257];  // user: comment
    char name[257];     // user or group name
    uint8_t pad[3];
    uint32_t low;       // host order, first octet in the high byte
    uint32_t high;
};
static_assert(sizeof(ItemBlock) == 800);
static_assert(offsetof(ItemBlock, address) == 1);
static_assert(offsetof(ItemBlock, host) == 18);
static_assert(offsetof(ItemBlock, comment) == 275);
static_assert(offsetof(ItemBlock, name) == 532);
static_assert(offsetof(ItemBlock, pad) == 789);
static_assert(offsetof(ItemBlock, low) == 792);
static_assert(offsetof(ItemBlock, high) == 796);

// An account entry is used when its user name is non-empty; used entries come first.
inline bool IsUsedEntry(const MailAccountEntry& e) { return e.user[0] != '\0'; }

// Bounded text of a field as an owned string.
template <size_t N>
std::string TextOf(const char (&field)[N]) {
    return std::string(FieldText(field));
}

}  // namespace kx
