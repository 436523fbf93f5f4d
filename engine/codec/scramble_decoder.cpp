/*
 * Keeps unconsumed bytes in held_ and walks them frame by frame, decoding each complete frame
 * straight into out and keeping any tail for the next call.
 */
#include "engine/codec/scramble_decoder.h"

#include "engine/codec/relay_scrambler.h"
#include "platform/base/record.h"

namespace kx {

bool ScrambleDecoder::Feed(std::string_view data, const uint8_t* key16, std::string& out) {
    if (failed_) return false;
    held_.append(data);
    size_t pos = 0;
    // Four bytes are enough to check the magic, so a bad stream fails before its full header
    // arrives.
    while (held_.size() - pos >= 4) {
        const char* frame = held_.data() + pos;
        if (GetU32LE(frame, 0) != kScrambleMagic) {
            failed_ = true;
            break;
        }
        if (held_.size() - pos < kScrambleHeaderSize) break;
        const uint32_t w = GetU32LE(frame, 4);
        const uint32_t length = GetU32LE(frame, 8) ^ w;
        // The length is checked before waiting for the payload, so a corrupt length cannot make
        // held_ grow without bound.
        if (length > kMaxScramblePayload) {
            failed_ = true;
            break;
        }
        if (held_.size() - pos - kScrambleHeaderSize < length) break;
        uint8_t f[4];
        PutU32LE(f, 0, w ^ (kScrambleHeaderMask ^ kScrambleKeyMask));
        // The payload is copied into out and unscrambled there: UnmixStep first, then XorStep, the
        // reverse of EncodeFrame.
        size_t start = out.size();
        out.append(frame + kScrambleHeaderSize, length);
        auto* payload = reinterpret_cast<uint8_t*>(out.data()) + start;
        RelayScrambler::UnmixStep(payload, length);
        RelayScrambler::XorStep(payload, length, key16, f);
        pos += kScrambleHeaderSize + length;
    }
    // Payloads appended to out earlier in this call stay there; held_ is dropped because nothing
    // more will be decoded.
    if (failed_) {
        held_.clear();
        return false;
    }
    // Only whole frames are erased; a partial frame stays at the front for the next Feed.
    held_.erase(0, pos);
    return true;
}

}  // namespace kx
