/*
 * Converts an item's option bits into protocol-row rights bits, and compares and stores an option
 * set. All three functions look only at bits 0-13 of flags; higher bits are ignored by the map and
 * keep their current value through a load.
 */
#include "directory/option_flags.h"

#include "directory/scoped_archive.h"

namespace kx {

namespace {
constexpr int32_t kRightsOfBit[14] = {
    0x4001,   // 0 http and https
    0x8,      // 1 ftp
    0x40,     // 2 icq
    0x4,      // 3 pop3
    0x10,     // 4 smtp
    0x2,      // 5 telnet
    0x80,     // 6 socks
    0x20,     // 7 nntp
    0x100,    // 8 dns
    0x1000,   // 9 (no default row)
    0x400,    // 10 irc
    0x800,    // 11 real audio
    0x8000,   // 12 fax channel
    0x40000,  // 13 (no protocol row)
};
}  // namespace

// Each set bit among 0-13 ORs in its table entry; for example flags 0x3 give 0x4001 | 0x8 =
// 0x4009.
int32_t MapOptionsToRights(int32_t flags) {
    int32_t rights = 0;
    for (int bit = 0; bit < 14; ++bit)
        if (flags & (1 << bit)) rights |= kRightsOfBit[bit];
    return rights;
}

void OptionSet::DiffFrom(const OptionSet& other) {
    changed = ((flags ^ other.flags) & kOptionMask) != 0 || inForce != other.inForce ? 1 : 0;
}

void OptionSet::Serialize(ScopedArchive& ar) {
    if (ar.IsStoring()) {
        ar.PutI32(flags & kOptionMask);
        ar.PutI32(tag);
        ar.PutI32(inForce);
        return;
    }
    int32_t stored = ar.GetI32();
    int32_t storedTag = ar.GetI32();
    int32_t storedInForce = ar.GetI32();
    // Older files keep only bits 0-11 and always gain 12 and 13: a stored 0x0005 loads as 0x3005.
    if (ar.FileVersion() >= 2)
        flags = (flags & ~kOptionMask) | (stored & kOptionMask);
    else
        flags = (flags & ~kOptionMask) | (stored & 0x0FFF) | kOptionFax | kOptionFaxByMail;
    tag = storedTag;
    inForce = storedInForce;
}

}  // namespace kx
