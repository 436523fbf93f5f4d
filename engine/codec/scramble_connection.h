// The codec as one relayed connection applies it to what its client sends. The first data decides the
// connection's direction for good: data that starts with the frame magic is decoded (from anyone), other
// data from an intranet client is encoded, and anything else is refused. Decoding reassembles frames across
// receives, so a frame the peer wrote whole may arrive in any number of pieces.
#pragma once
#include <cstdint>
#include <string>

#include "engine/codec/scramble_decoder.h"
#include "engine/relay/relay_hooks.h"

namespace kx {

class ScrambleConnection : public ConnectionExtension {
public:
    enum class Mode { Undecided, Encode, Decode, Refused };

    // Rewrites chunk in place (an empty chunk: nothing to pass on yet); returns RF_NO_RELAY when the
    // connection must be closed.
    uint32_t OnChunk(std::string& chunk, bool intranet, const uint8_t* key16, uint32_t tick);
    Mode mode() const { return mode_; }
    // The peer's frames did not decode (as opposed to plain data from outside the intranet).
    bool malformed() const { return decoder_.failed(); }

private:
    Mode mode_ = Mode::Undecided;
    std::string start_;  // the first bytes, while they might still be the start of the magic
    ScrambleDecoder decoder_;
};

}  // namespace kx
