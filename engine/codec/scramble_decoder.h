// Reassembles scrambled frames from a byte stream: a frame may arrive split across receives, or several
// frames (and pieces of the next) may come in one. Every frame must carry the magic; a frame longer than
// kMaxScramblePayload or a missing magic means the stream is not ours, and the decoder fails for good.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// Our encoder never writes a frame longer than one request head (64 KiB); anything far beyond is refused.
constexpr size_t kMaxScramblePayload = 1u << 20;

class ScrambleDecoder {
public:
    // Takes data and appends the plain payload of every frame completed by it to out. False once the
    // stream is malformed (nothing more is decoded then).
    bool Feed(std::string_view data, const uint8_t* key16, std::string& out);
    // Bytes of an incomplete frame waiting for the rest.
    size_t held() const { return held_.size(); }
    bool failed() const { return failed_; }

private:
    std::string held_;
    bool failed_ = false;
};

}  // namespace kx
