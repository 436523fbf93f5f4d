// The scrambling codec: frame layout, byte steps, round trips at every split, and a connection's modes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/codec/relay_scrambler.h"
#include "engine/codec/scramble_connection.h"
#include "engine/codec/scramble_decoder.h"
#include "engine/dispatch/relay_flags.h"
#include "platform/base/record.h"

namespace kx {
namespace {

// Fixed 16-byte key shared by every test here; the hand computation in HeaderLayout picks its
// bytes by i % 16, so any payload longer than 16 bytes reuses it from the start.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Takes the low eight bits of each draw, so a seeded generator gives the same bytes on every run;
// n of 0 gives an empty string.
std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// The header is three little-endian 32-bit words (a fixed magic, the masked tick and the masked
// length), 12 bytes in all. The scrambled payload follows directly with no padding, so "hello"
// makes a 17-byte frame.
TEST(RelayScrambler, HeaderLayout) {
    const uint32_t tick = 0x12345678;
    std::string frame = RelayScrambler::EncodeFrame("hello", kKey, tick);
    ASSERT_EQ(frame.size(), 12u + 5u);
    // Unsigned multiplication wraps modulo 2^32, so t matches the encoder's value for any tick,
    // however large the product.
    const uint32_t t = tick * kScrambleTickFactor;
    // The length word at offset 8 is masked with this same w, so a reader recovers the length as
    // word8 ^ word4, here 5.
    const uint32_t w = t ^ 0x2A6D40F8u;
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x5B);
    EXPECT_EQ(static_cast<uint8_t>(frame[3]), 0x7D);
    // The two magic bytes checked above are the low and high bytes of this little-endian word.
    EXPECT_EQ(GetU32LE(frame.data(), 0), 0x7D782A5Bu);
    EXPECT_EQ(GetU32LE(frame.data(), 4), w);
    EXPECT_EQ(GetU32LE(frame.data(), 8), 5u ^ w);
    // The payload is XorStep then MixStep with F = T xor KeyMask, by hand.
    uint8_t f[4];
    // The payload mask F is not w: it is t xored with a second constant, stored little-endian so
    // that f[i % 4] cycles through its four bytes.
    PutU32LE(f, 0, t ^ 0x5C1B7E93u);
    std::string expect = "hello";
    auto* p = reinterpret_cast<uint8_t*>(expect.data());
    // Byte i is xored with key byte i%16, the value i%16 itself and F byte i%4. Because xor undoes
    // itself, the same pass reverses this step.
    for (size_t i = 0; i < 5; ++i) p[i] ^= static_cast<uint8_t>(kKey[i % 16] ^ (i % 16) ^ f[i % 4]);
    // MixStep runs after the xor, so decoding must run UnmixStep first and XorStep second.
    RelayScrambler::MixStep(p, 5);
    EXPECT_EQ(frame.substr(12), expect);
}

// An all-zero buffer leaves only the position counter as input, so each output byte depends on its
// index alone. Indices 256 and 257 show the counter's second byte taking part.
TEST(RelayScrambler, MixStepUsesTheCountersSecondByteFrom256On) {
    std::string zeros(258, '\0');
    auto* p = reinterpret_cast<uint8_t*>(zeros.data());
    RelayScrambler::MixStep(p, zeros.size());
    // Byte 0: counter 0 leaves 0. Byte 256: 0 + 0, xor 1, no rotation by c%8, rotated by 2 gives 4; bit
    // 0x04 set, xor (0 & 0xFB) leaves 4. Byte 257: 1, xor 1 = 0 ... stays 0.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[256], 4);
    EXPECT_EQ(p[257], 0);
    // Byte 1: 0 + 1 = 1, rotl 1 = 2, rotl 2 = 8; bit 0x04 clear.
    EXPECT_EQ(p[1], 8);
}

// Each byte value 0..255 sits at four consecutive positions, so every value meets four different
// counters. MixStep then UnmixStep must restore all of them, and so must XorStep applied twice
// with the same key and F.
TEST(RelayScrambler, StepsInvertForEveryByteAndCounter) {
    std::string all(256 * 4, '\0');
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i / 4);
    std::string mixed = all;
    auto* p = reinterpret_cast<uint8_t*>(mixed.data());
    RelayScrambler::MixStep(p, mixed.size());
    RelayScrambler::UnmixStep(p, mixed.size());
    EXPECT_EQ(mixed, all);
    const uint8_t f[4] = {9, 8, 7, 6};
    RelayScrambler::XorStep(p, mixed.size(), kKey, f);
    // Confirms the first XorStep really changed the data, so the equality after the second call is
    // not trivial.
    EXPECT_NE(mixed, all);
    RelayScrambler::XorStep(p, mixed.size(), kKey, f);
    EXPECT_EQ(mixed, all);
}

// The sizes straddle the 12-byte header length and the 256-byte counter boundary, and the ticks
// include the 32-bit edges. Process returns 0 after encoding in place and 1 after decoding. The
// decode call is given tick + 99, so a match shows that decoding takes the tick from the header,
// not from the argument.
TEST(RelayScrambler, ProcessRoundTripsForManyTicksAndSizes) {
    std::mt19937 rng(7);
    RelayScrambler codec;
    for (size_t size : {1u, 2u, 11u, 12u, 13u, 255u, 256u, 257u, 4096u}) {
        for (uint32_t tick : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(rng())}) {
            std::string plain = RandomBytes(rng, size);
            std::string buf = plain;
            EXPECT_EQ(codec.Process(buf, kKey, tick), 0);
            EXPECT_EQ(buf.size(), size + 12);
            EXPECT_EQ(codec.Process(buf, kKey, tick + 99), 1);
            EXPECT_EQ(buf, plain) << "size " << size << " tick " << tick;
        }
    }
}

// Ticks one apart change both the masked tick word at offset 4 and the scrambled payload from
// offset 12 on.
TEST(RelayScrambler, DifferentTicksGiveDifferentFrames) {
    std::string a = RelayScrambler::EncodeFrame("same data", kKey, 1000);
    std::string b = RelayScrambler::EncodeFrame("same data", kKey, 1001);
    EXPECT_NE(a.substr(4, 4), b.substr(4, 4));
    EXPECT_NE(a.substr(12), b.substr(12));
}

// Two concatenated frames decode in one call to their payloads joined in order; the tick argument
// 0 plays no part in decoding.
TEST(RelayScrambler, AChunkOfTwoFramesDecodesToBothPayloads) {
    std::string chunk = RelayScrambler::EncodeFrame("first,", kKey, 5) + RelayScrambler::EncodeFrame("second", kKey, 6);
    EXPECT_EQ(RelayScrambler().Process(chunk, kKey, 0), 1);
    EXPECT_EQ(chunk, "first,second");
}

// In a 12-byte payload only position 3 uses key byte 3, so this single flipped bit is enough to
// make the output differ. The return value of Process is not checked.
TEST(RelayScrambler, TheWrongKeyDoesNotRecoverThePlainText) {
    uint8_t other[16];
    std::memcpy(other, kKey, 16);
    other[3] ^= 0x40;
    std::string buf = RelayScrambler::EncodeFrame("secret text!", kKey, 42);
    RelayScrambler().Process(buf, other, 0);
    EXPECT_NE(buf, "secret text!");
}

// A stream of frames, as the encoding side writes them, split into two at every offset and joined again.
TEST(ScrambleDecoder, ReassemblesFramesSplitAtEveryOffset) {
    std::mt19937 rng(11);
    // One payload is empty: its frame is a bare 12-byte header that must produce no output and
    // must not stall the frames after it.
    std::vector<std::string> plains = {RandomBytes(rng, 4096), RandomBytes(rng, 1), RandomBytes(rng, 300),
                                       RandomBytes(rng, 0), RandomBytes(rng, 77)};
    std::string stream, expect;
    // The tick goes up by 13 before each encode (113, 126, ...), so every frame carries its own
    // tick.
    uint32_t tick = 100;
    for (const std::string& p : plains) {
        stream += RelayScrambler::EncodeFrame(p, kKey, tick += 13);
        expect += p;
    }
    // cut runs up to stream.size() inclusive, so an empty first piece and an empty second piece
    // are both fed. After both calls no bytes may stay held.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        ScrambleDecoder decoder;
        std::string out;
        ASSERT_TRUE(decoder.Feed(std::string_view(stream).substr(0, cut), kKey, out));
        ASSERT_TRUE(decoder.Feed(std::string_view(stream).substr(cut), kKey, out));
        ASSERT_EQ(out, expect) << "cut at " << cut;
        ASSERT_EQ(decoder.held(), 0u);
    }
}

TEST(ScrambleDecoder, ReassemblesRandomPiecesAndByteByByte) {
    std::mt19937 rng(3);
    std::string stream, expect;
    for (int i = 0; i < 40; ++i) {
        // Up to 4999 bytes per frame, and the ticks are random, so masks differ from frame to
        // frame.
        std::string p = RandomBytes(rng, rng() % 5000);
        stream += RelayScrambler::EncodeFrame(p, kKey, static_cast<uint32_t>(rng()));
        expect += p;
    }
    ScrambleDecoder decoder;
    std::string out;
    for (size_t pos = 0; pos < stream.size();) {
        // Pieces of 1 to 9000 bytes can end inside a header, inside a payload, or span several
        // frames. min clamps the last piece so pos lands exactly on stream.size().
        size_t n = std::min<size_t>(1 + rng() % 9000, stream.size() - pos);
        ASSERT_TRUE(decoder.Feed(std::string_view(stream).substr(pos, n), kKey, out));
        pos += n;
    }
    EXPECT_EQ(out, expect);

    ScrambleDecoder bytewise;
    std::string out2;
    std::string small = RelayScrambler::EncodeFrame("abc", kKey, 1) + RelayScrambler::EncodeFrame("defg", kKey, 2);
    // One byte per call makes the decoder build each 12-byte header across twelve separate Feed
    // calls.
    for (char c : small) ASSERT_TRUE(bytewise.Feed(std::string_view(&c, 1), kKey, out2));
    EXPECT_EQ(out2, "abcdefg");
}

// Each case must make Feed return false and set failed(). A valid frame fed afterwards is still
// refused, so failure lasts for the rest of that decoder's life.
TEST(ScrambleDecoder, RefusesStreamsThatAreNotFrames) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string good = RelayScrambler::EncodeFrame("payload", kKey, 9);
    // A valid frame followed by 16 bytes without the magic still makes the whole Feed call fail.
    std::string badMagicLater = good + "XXXXXXXXXXXXXXXX";
    std::string huge = good.substr(0, 12);
    // The decoded length comes out one over kMaxScramblePayload. The string holds only the 12
    // header bytes, so the refusal happens on the header alone, before any payload arrives.
    PutU32LE(huge.data(), 8, GetU32LE(huge.data(), 4) ^ (static_cast<uint32_t>(kMaxScramblePayload) + 1));
    std::string maxLength = good.substr(0, 12);
    // Decoded length 0xFFFFFFFF, the largest a 32-bit word can hold; it is refused the same way,
    // again with no payload present.
    PutU32LE(maxLength.data(), 8, GetU32LE(maxLength.data(), 4) ^ 0xFFFFFFFFu);
    std::vector<Case> cases = {{"plain text", "GET / HTTP/1.0\r\n\r\n"},
                               {"garbage after a frame", badMagicLater},
                               {"length beyond the limit", huge},
                               {"length of 4 GiB", maxLength}};
    for (const Case& c : cases) {
        ScrambleDecoder decoder;
        std::string out;
        EXPECT_FALSE(decoder.Feed(c.bytes, kKey, out)) << c.what;
        EXPECT_TRUE(decoder.failed()) << c.what;
        EXPECT_FALSE(decoder.Feed(good, kKey, out)) << c.what << ": stays failed";
    }
}

TEST(ScrambleDecoder, HoldsAnIncompleteFrameWithoutOutput) {
    std::string frame = RelayScrambler::EncodeFrame("0123456789", kKey, 77);
    ScrambleDecoder decoder;
    std::string out;
    // 15 bytes are the 12-byte header plus 3 of the 10 payload bytes: Feed accepts them, emits
    // nothing and holds all 15 for the next call.
    EXPECT_TRUE(decoder.Feed(std::string_view(frame).substr(0, 15), kKey, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(decoder.held(), 15u);
}

TEST(ScrambleConnection, ModesFromTheFirstData) {
    // An intranet client's plain data is encoded, every chunk as one frame.
    ScrambleConnection lan;
    std::string chunk = "hello";
    // The bool argument is true for the intranet side. A plain first chunk there sets Encode mode
    // and is replaced in place by one frame, which therefore begins with the magic.
    EXPECT_EQ(lan.OnChunk(chunk, true, kKey, 1), 0u);
    EXPECT_EQ(lan.mode(), ScrambleConnection::Mode::Encode);
    EXPECT_TRUE(RelayScrambler::HasFrameMagic(chunk));
    std::string later = RelayScrambler::EncodeFrame("x", kKey, 1);  // even framed-looking data is encoded now
    EXPECT_EQ(lan.OnChunk(later, true, kKey, 2), 0u);
    // In Encode mode a chunk that is already a frame gets wrapped again: 13 bytes plus another
    // 12-byte header gives 25.
    EXPECT_EQ(later.size(), 12u + 12u + 1u);

    // Frames from outside are decoded, across receives.
    ScrambleConnection peer;
    std::string stream = RelayScrambler::EncodeFrame("one", kKey, 1) + RelayScrambler::EncodeFrame("two", kKey, 2);
    // The first frame is 15 bytes. a holds 2 of its header bytes; b completes it and adds 1 byte
    // of the second frame; c holds the rest.
    std::string a = stream.substr(0, 2), b = stream.substr(2, 14), c = stream.substr(16);
    EXPECT_EQ(peer.OnChunk(a, false, kKey, 0), 0u);  // a magic prefix: wait
    // The two magic bytes are taken into the connection's buffer, so nothing is passed on yet.
    EXPECT_EQ(a, "");
    EXPECT_EQ(peer.mode(), ScrambleConnection::Mode::Undecided);
    EXPECT_EQ(peer.OnChunk(b, false, kKey, 0), 0u);
    EXPECT_EQ(peer.mode(), ScrambleConnection::Mode::Decode);
    // Only the first payload comes out; the second frame's first byte stays held until c arrives.
    EXPECT_EQ(b, "one");
    EXPECT_EQ(peer.OnChunk(c, false, kKey, 0), 0u);
    EXPECT_EQ(c, "two");

    // Plain data from outside the intranet is refused, and so is a stream that stops being frames.
    ScrambleConnection outsider;
    std::string plain = "GET / HTTP/1.0\r\n\r\n";
    // Plain data on the non-intranet side is refused with RF_NO_RELAY and emptied, yet malformed()
    // stays false. The corrupt case below, which began with a valid frame, does set it.
    EXPECT_EQ(outsider.OnChunk(plain, false, kKey, 0), RF_NO_RELAY);
    EXPECT_EQ(plain, "");
    EXPECT_FALSE(outsider.malformed());
    std::string broken = RelayScrambler::EncodeFrame("ok", kKey, 3) + "not a frame at all";
    ScrambleConnection corrupt;
    EXPECT_EQ(corrupt.OnChunk(broken, false, kKey, 0), RF_NO_RELAY);
    EXPECT_TRUE(corrupt.malformed());
}

}  // namespace
}  // namespace kx
