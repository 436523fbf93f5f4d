/*
 * Encodes plain bytes into frames: each frame is a 12-byte header followed by the payload, which
 * is scrambled in place by XorStep and then MixStep. Decoding is left to ScrambleDecoder, which
 * applies UnmixStep and then XorStep, the reverse order. XorStep undoes itself because it xors the
 * same key, position and F bytes in both directions, so only MixStep needs a separate inverse.
 * Process picks the direction from the magic alone.
 */
#include "engine/codec/relay_scrambler.h"

#include "engine/codec/scramble_decoder.h"
#include "platform/base/clock.h"
#include "platform/base/record.h"

namespace kx {

namespace {

// Rotation counts wrap mod 8, so RotateLeft(x, 9) equals RotateLeft(x, 1), and RotateRight with
// the same n undoes it.
uint8_t RotateLeft(uint8_t x, unsigned n) {
    n &= 7;
    return n == 0 ? x : static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

uint8_t RotateRight(uint8_t x, unsigned n) {
    n &= 7;
    return n == 0 ? x : static_cast<uint8_t>((x >> n) | (x << (8 - n)));
}

}  // namespace

const uint8_t* DefaultRelayKey() {
    static const uint8_t key[kScrambleKeySize] = {0x4B, 0x78, 0x13, 0xE5, 0x9A, 0x2C, 0x71, 0x0D,
                                                  0xC6, 0x38, 0x5F, 0xA2, 0x84, 0x1B, 0xD9, 0x67};
    return key;
}

bool RelayScrambler::HasFrameMagic(std::string_view buffer) {
    return buffer.size() >= kScrambleHeaderSize && GetU32LE(buffer.data(), 0) == kScrambleMagic;
}

// Byte i is xored with key16[i % 16], i % 16 and f4[i % 4]; at i = 17 that is key16[1] ^ 1 ^
// f4[1], so running the step a second time restores the data.
void RelayScrambler::XorStep(uint8_t* data, size_t length, const uint8_t* key16, const uint8_t* f4) {
    for (size_t i = 0; i < length; ++i)
        data[i] ^= static_cast<uint8_t>(key16[i % 16] ^ static_cast<uint8_t>(i % 16) ^ f4[i % 4]);
}

// Each byte gets the low byte of its position added and the next byte xored, then a rotation by
// position mod 8 plus 2. Example at i = 0: 0x01 rotates to 0x04, bit 0x04 is set, and it is xored
// with 0.
void RelayScrambler::MixStep(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint32_t c = static_cast<uint32_t>(i);
        uint8_t x = static_cast<uint8_t>(data[i] + (c & 0xFF));
        x ^= static_cast<uint8_t>((c >> 8) & 0xFF);
        x = RotateLeft(x, c % 8);
        x = RotateLeft(x, 2);
        // The mask 0xFB keeps bit 0x04 out of the xor, so the bit that chose the xor survives for
        // UnmixStep to read.
        if (x & 0x04) x ^= static_cast<uint8_t>((c & 0xFF) & 0xFB);
        data[i] = x;
    }
}

// Undoes MixStep's steps in reverse order, using the same position counter starting at 0.
void RelayScrambler::UnmixStep(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint32_t c = static_cast<uint32_t>(i);
        uint8_t x = data[i];
        // Bit 0x04 is never touched by the xor, so the test reads the same on both sides.
        if (x & 0x04) x ^= static_cast<uint8_t>((c & 0xFF) & 0xFB);
        x = RotateRight(x, 2);
        x = RotateRight(x, c % 8);
        x ^= static_cast<uint8_t>((c >> 8) & 0xFF);
        x = static_cast<uint8_t>(x - (c & 0xFF));
        data[i] = x;
    }
}

std::string RelayScrambler::EncodeFrame(std::string_view plain, const uint8_t* key16, uint32_t tick) {
    // T is hidden under HeaderMask to give W, and the length is hidden under W.
    const uint32_t t = tick * kScrambleTickFactor;
    const uint32_t w = t ^ kScrambleHeaderMask;
    const uint32_t length = static_cast<uint32_t>(plain.size());
    std::string frame(kScrambleHeaderSize + plain.size(), '\0');
    PutU32LE(frame.data(), 0, kScrambleMagic);
    PutU32LE(frame.data(), 4, w);
    PutU32LE(frame.data(), 8, length ^ w);
    uint8_t f[4];
    // F is T xor KeyMask; the decoder gets the same four bytes from W xor HeaderMask xor KeyMask.
    PutU32LE(f, 0, t ^ kScrambleKeyMask);
    auto* payload = reinterpret_cast<uint8_t*>(frame.data()) + kScrambleHeaderSize;
    // An empty plain gives a header-only frame of 12 bytes with nothing to scramble.
    if (!plain.empty()) std::memcpy(payload, plain.data(), plain.size());
    XorStep(payload, plain.size(), key16, f);
    MixStep(payload, plain.size());
    return frame;
}

int RelayScrambler::Process(std::string& buffer, const uint8_t* key16, uint32_t tick) const {
    if (HasFrameMagic(buffer)) {
        // A fresh decoder is used for each call, so buffer becomes only the payloads of the whole
        // frames in this chunk, and no partial frame carries over to the next call.
        ScrambleDecoder decoder;
        std::string plain;
        decoder.Feed(buffer, key16, plain);
        buffer = std::move(plain);
        return 1;
    }
    buffer = EncodeFrame(buffer, key16, tick);
    return 0;
}

int RelayScrambler::Process(std::string& buffer, const uint8_t* key16) const {
    // Takes the clock's tick count, so W changes from one call to the next whenever the tick count
    // has moved.
    return Process(buffer, key16, GetTickCount());
}

}  // namespace kx
