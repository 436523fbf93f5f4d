/*
 * Decides once per connection, from the client's first bytes, whether its data is encoded into
 * frames or decoded from them, then applies that choice to every later chunk. Early bytes wait in
 * start_ only while they could still be the magic. The decoder state is kept on the connection, so
 * frames split across receives join up.
 */
#include "engine/codec/scramble_connection.h"

#include <cstring>

#include "engine/codec/relay_scrambler.h"
#include "engine/dispatch/relay_flags.h"

namespace kx {

namespace {

// The magic as it stands on the wire.
constexpr char kMagicBytes[4] = {0x5B, 0x2A, 0x78, 0x7D};

bool IsMagicPrefix(const std::string& bytes) {
    // True only for fewer than four bytes that match the magic so far; an empty buffer counts as a
    // prefix.
    return bytes.size() < 4 && std::memcmp(bytes.data(), kMagicBytes, bytes.size()) == 0;
}

}  // namespace

uint32_t ScrambleConnection::OnChunk(std::string& chunk, bool intranet, const uint8_t* key16, uint32_t tick) {
    if (mode_ == Mode::Undecided) {
        start_.append(chunk);
        chunk.clear();
        // The magic is tested before the intranet flag, so frames from an intranet client are
        // decoded rather than wrapped in a second frame.
        if (start_.size() >= 4 && std::memcmp(start_.data(), kMagicBytes, 4) == 0) {
            mode_ = Mode::Decode;
        } else if (intranet) {
            mode_ = Mode::Encode;
        } else if (IsMagicPrefix(start_)) {
            return 0;  // too short to tell; the next receive decides
        } else {
            mode_ = Mode::Refused;
        }
        // The buffered bytes become the chunk handled below, so nothing received while undecided
        // is lost.
        chunk.swap(start_);
        start_.clear();
    }
    switch (mode_) {
    case Mode::Encode:
        if (!chunk.empty()) chunk = RelayScrambler::EncodeFrame(chunk, key16, tick);
        return 0;
    case Mode::Decode: {
        std::string plain;
        bool ok = decoder_.Feed(chunk, key16, plain);
        chunk.swap(plain);
        // On failure, any payload decoded in this call is dropped as well, and every later chunk
        // falls through to Refused.
        if (!ok) {
            chunk.clear();
            mode_ = Mode::Refused;
            return RF_NO_RELAY;
        }
        return 0;
    }
    case Mode::Refused:
    case Mode::Undecided:
        break;
    }
    chunk.clear();
    return RF_NO_RELAY;
}

}  // namespace kx
