/*
 * Builds data file images byte by byte, little-endian, through Bytes. BuildDataFile writes the
 * version word; from version 1 it adds a counter and exactly 3030 id words. It then writes the
 * item count, the user table count and one ItemRecordBytes record per item. A user record of
 * version 1 or later also carries the MailBlockBytes block, whose password fields are passed word
 * by word through Scramble.
 */
#include "data_file_builder.h"

namespace kx::test {

// Zero maps to zero, so the zero padding of an empty password field stays zero. Any other word is
// XORed and then multiplied, wrapping modulo 2^32.
uint32_t Scramble(uint32_t w) { return w == 0 ? 0 : (w ^ 0x6D2B47C1u) * 11u; }

namespace {
// The string goes into an L-byte field, cut at L and zero padded.
std::vector<uint8_t> Field(const std::string& s, size_t L) {
    Bytes b;
    b.text(s, L);
    return b.get();
}

// Scrambles the first 60 bytes of a password field as 15 little-endian words.
void ScrambleAt(std::vector<uint8_t>& v, size_t at) {
    for (size_t w = 0; w < 15; ++w) {
        size_t p = at + 4 * w;
        // The word at p is read little-endian and written back the same way. The caller must leave
        // 60 bytes from `at` inside v, since nothing here checks the bounds.
        uint32_t x = uint32_t(v[p]) | uint32_t(v[p + 1]) << 8 | uint32_t(v[p + 2]) << 16 | uint32_t(v[p + 3]) << 24;
        x = Scramble(x);
        for (int i = 0; i < 4; ++i) v[p + size_t(i)] = uint8_t(x >> (8 * i));
    }
}
}  // namespace

// The head is 4 (enabled) + 61 (mail user) + 63 (password) = 128 bytes. Ten account slots of
// 61+61+62+4+61+3 = 252 bytes follow, so the block is 128 + 2520 = 2648 bytes. Slots beyond the
// given accounts are all zero.
std::vector<uint8_t> MailBlockBytes(const MailSpec& mail) {
    Bytes b;
    b.i32(mail.enabled).text(mail.mailUser, 61).text(mail.password, 63);
    for (size_t k = 0; k < 10; ++k) {
        if (k < mail.accounts.size()) {
            const AccountSpec& a = mail.accounts[k];
            b.text(a.server, 61).text(a.user, 61).text(a.password, 62).i32(a.slot).text(a.owner, 61).zeros(3);
        } else {
            b.zeros(252);
        }
    }
    std::vector<uint8_t> v = b.get();
    // The local password starts after the 4-byte flag and the 61-byte user, at offset 65. Only the
    // first 60 of its 63 bytes are scrambled.
    ScrambleAt(v, 65);
    // In slot k the password follows the 61-byte server and the 61-byte user, at 128 + 252k + 122.
    // Empty slots stay zero because Scramble keeps zero.
    for (size_t k = 0; k < 10; ++k) ScrambleAt(v, 128 + k * 252 + 122);
    return v;
}

std::vector<uint8_t> ItemRecordBytes(const ItemSpec& it, int version) {
    // By default a user's node text is its name, and any other type gets a leading blank: group
    // "LAN" gives " LAN". A non-empty nodeText is used as given.
    std::string text = it.nodeText.empty() ? (it.type == 2 ? it.name : " " + it.name) : it.nodeText;
    int32_t image = it.image >= 0 ? it.image : it.type;
    int32_t selected = it.selectedImage >= 0 ? it.selectedImage : image;
    Bytes b;
    b.i32(0x77).i32(it.state).i32(it.stateMask);
    // The length word normally matches the text written next. textLengthOverride lets a test store
    // a length that disagrees with it. The text is followed by one zero byte.
    b.i32(it.textLengthOverride != kKeepLength ? it.textLengthOverride : int32_t(text.size()));
    b.text(text, text.size()).zeros(1);
    b.i32(256).i32(image).i32(selected).i32(it.hasChildren).i32(it.handle).i32(it.depth).i32(it.type);
    b.i32(it.parent).i32(it.slot).i32(it.sorted).i32(it.active).i32(it.hold).i32(it.inherits).i32(it.depth);
    b.i32(it.options).i32(it.optionsTag).i32(it.optionsInForce);
    b.i32(it.extra).i32(it.extraTag).i32(it.extraInForce);
    // Only user records (type 2) of version 1 or later carry the mail block.
    if (it.type == 2 && version >= 1) b.raw(MailBlockBytes(it.mail));
    b.zeros(0);
    // The record ends in a fixed 800-byte block. It holds the flags at 0, address (17) at 1, host
    // (257) at 18, comment (257) at 275 and name (257) at 532. The low and high words sit at 792
    // and 796, little-endian.
    std::vector<uint8_t> block(800, 0);
    block[0] = it.flags;
    auto put = [&](size_t at, const std::string& s, size_t L) {
        auto f = Field(s, L);
        std::copy(f.begin(), f.end(), block.begin() + long(at));
    };
    put(1, it.address, 17);
    put(18, it.host, 257);
    put(275, it.comment, 257);
    put(532, it.name, 257);
    for (int i = 0; i < 4; ++i) {
        block[792 + size_t(i)] = uint8_t(it.low >> (8 * i));
        block[796 + size_t(i)] = uint8_t(it.high >> (8 * i));
    }
    b.raw(block);
    return b.get();
}

// ids is taken by value, so resizing to 3030 pads a short list with zeros, or cuts a longer one,
// without touching the caller's vector. A negative countOverride writes the real item count. Any
// other value writes a count that need not match the records that follow.
std::vector<uint8_t> BuildDataFile(int32_t version, int32_t counter, std::vector<int32_t> ids,
                                   const std::vector<ItemSpec>& items, int32_t userTableCount,
                                   int32_t countOverride) {
    Bytes b;
    b.i32(version);
    if (version >= 1) {
        ids.resize(3030, 0);
        b.i32(counter);
        for (int32_t id : ids) b.i32(id);
    }
    // The user table count is written as given and does not depend on the items.
    b.i32(countOverride >= 0 ? countOverride : int32_t(items.size())).i32(userTableCount);
    for (const ItemSpec& it : items) b.raw(ItemRecordBytes(it, version));
    return b.get();
}

}  // namespace kx::test
