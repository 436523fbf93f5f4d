/*
 * Checks where little-endian numbers land at unaligned offsets, and checks the bounded,
 * zero-filled text fields on fixed char arrays.
 */
#include "platform/base/record.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(Record, NumbersAreLittleEndianAtTheirOffsets) {
    uint8_t rec[16] = {};
    PutU16LE(rec, 1, 0x1234);
    PutU32LE(rec, 3, 0xA1B2C3D4u);
    PutI32LE(rec, 8, -2);
    PutU8(rec, 12, 0x7F);
    // 0x1234 at offset 1 becomes 34 12, and 0xA1B2C3D4 at offset 3 becomes D4 C3 B2 A1. The value
    // -2 at offset 8 becomes FE FF FF FF.
    const uint8_t want[16] = {0, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0};
    EXPECT_EQ(std::memcmp(rec, want, 16), 0);
    EXPECT_EQ(GetU16LE(rec, 1), 0x1234);
    EXPECT_EQ(GetU32LE(rec, 3), 0xA1B2C3D4u);
    EXPECT_EQ(GetI32LE(rec, 8), -2);
    EXPECT_EQ(GetU8(rec, 12), 0x7F);
    // The low 32 bits are written first, so byte 0 holds 0x08.
    PutU64LE(rec, 0, 0x0102030405060708ull);
    EXPECT_EQ(rec[0], 0x08);
    EXPECT_EQ(GetU64LE(rec, 0), 0x0102030405060708ull);
}

TEST(Record, TextFieldsAreBoundedTerminatedAndZeroFilled) {
    char field[8];
    // Prefilling with 'X' shows that every byte after the text is zeroed.
    std::memset(field, 'X', sizeof field);
    EXPECT_EQ(SetFieldText(field, "abc"), 3u);
    EXPECT_EQ(std::string(field, 8), std::string("abc\0\0\0\0\0", 8));
    // Ten characters into 8 bytes: 7 are copied and the last byte is NUL.
    EXPECT_EQ(SetFieldText(field, "0123456789"), 7u);
    EXPECT_EQ(std::string(field, 8), std::string("0123456\0", 8));
    EXPECT_EQ(FieldText(field), "0123456");

    // Without a NUL all four bytes are read; TerminateField then overwrites 'd' with NUL.
    char unterminated[4] = {'a', 'b', 'c', 'd'};  // as read from a damaged file: no NUL
    EXPECT_EQ(FieldText(unterminated), "abcd");
    TerminateField(unterminated);
    EXPECT_EQ(FieldText(unterminated), "abc");
}

}  // namespace
}  // namespace kx
