// The scrambling codec two installations use to carry a row's client-to-server traffic between them.
//
// Frame on the wire (dwords little-endian):
//   0  magic 0x7D782A5B
//   4  W = T xor HeaderMask              (T: tick count times an odd constant, fresh per frame)
//   8  L xor W                           (L: payload length)
//   12 L payload bytes: XorStep then MixStep of the plain bytes, with F = T xor KeyMask
// The decoder recovers F as W xor (HeaderMask xor KeyMask); it never needs T.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

constexpr uint32_t kScrambleMagic = 0x7D782A5B;
constexpr uint32_t kScrambleKeyMask = 0x5C1B7E93;
constexpr uint32_t kScrambleHeaderMask = 0x2A6D40F8;
// The program's odd multiplier of the tick count.
constexpr uint32_t kScrambleTickFactor = 0x9E3779B1;
constexpr size_t kScrambleHeaderSize = 12;
constexpr size_t kScrambleKeySize = 16;

class RelayScrambler {
public:
    virtual ~RelayScrambler() = default;

    // A chunk of at least 12 bytes that starts with the magic is decoded: its whole frames are replaced by
    // their joined plain payloads (an incomplete frame at its end is dropped); result 1. Any other chunk is
    // encoded as one frame with the tick count `tick`; result 0.
    int Process(std::string& buffer, const uint8_t* key16, uint32_t tick) const;
    // The same with the current tick count.
    int Process(std::string& buffer, const uint8_t* key16) const;

    static bool HasFrameMagic(std::string_view buffer);

    // One frame holding plain, scrambled with the tick count tick.
    static std::string EncodeFrame(std::string_view plain, const uint8_t* key16, uint32_t tick);

    // The byte steps; their counters start at 0 for every payload.
    static void XorStep(uint8_t* data, size_t length, const uint8_t* key16, const uint8_t* f4);
    static void MixStep(uint8_t* data, size_t length);
    static void UnmixStep(uint8_t* data, size_t length);
};

// The 16-byte key both installations share when the document names none.
const uint8_t* DefaultRelayKey();

}  // namespace kx
