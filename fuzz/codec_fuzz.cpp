// Fuzz target for the scrambling codec's decoder: any bytes as a peer's stream, cut into receives where the
// input says; and any bytes as plain data, which must come back whole through encoding and decoding in
// pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/codec/relay_scrambler.h"
#include "engine/codec/scramble_connection.h"
#include "engine/codec/scramble_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kx;
    if (size < 2) return 0;
    const uint8_t* key = DefaultRelayKey();
    const size_t step = 1 + data[0] % 64;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    // A stream from outside: decoded piece by piece, never past what arrived.
    ScrambleDecoder decoder;
    std::string plain;
    for (size_t pos = 0; pos < input.size(); pos += step) {
        if (!decoder.Feed(input.substr(pos, step), key, plain)) break;
    }
    ScrambleConnection connection;
    for (size_t pos = 0; pos < input.size(); pos += step) {
        std::string chunk(input.substr(pos, step));
        if (connection.OnChunk(chunk, data[0] & 1, key, static_cast<uint32_t>(pos))) break;
    }

    // The same bytes as plain data: two frames, delivered in pieces, give them back.
    std::string half1(input.substr(0, input.size() / 2)), half2(input.substr(input.size() / 2));
    std::string stream = RelayScrambler::EncodeFrame(half1, key, data[0]) + RelayScrambler::EncodeFrame(half2, key, 7);
    ScrambleDecoder back;
    std::string out;
    for (size_t pos = 0; pos < stream.size(); pos += step) {
        if (!back.Feed(std::string_view(stream).substr(pos, step), key, out)) std::abort();
    }
    if (out != input || back.held() != 0) std::abort();
    return 0;
}
