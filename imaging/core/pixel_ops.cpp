/*
 * Moves pixels between Raster views (base, stride, width, height, depth) to turn and mirror whole
 * images. QuarterTurn sends 1-bit images through an 8 x 8 bit-block transpose and 8- to 32-bit
 * images through whole-pixel copies. Remap copies whole lines or reverses pixels within each line.
 * CopyPixelBits moves single pixels by bit offset for every other depth. The destination must be
 * zero-filled first, because the 1-bit turn writes nothing for all-zero blocks and bytes.
 */
#include "imaging/core/pixel_ops.h"

#include <cstring>

namespace grellow {

// For 4 bits, any nonzero offset means the low nibble. The destination's other nibble is kept, so
// pixels sharing a byte can be written one at a time.
void CopyPixelBits(const uint8_t* s, unsigned sBit, uint8_t* d, unsigned dBit, unsigned bpp) {
    switch (bpp) {
    case 1: {
        uint8_t mask = uint8_t(0x80u >> dBit);
        if (*s & (0x80u >> sBit))
            *d |= mask;
        else
            *d &= uint8_t(~mask);
        return;
    }
    case 4: {
        uint8_t nibble = sBit == 0 ? uint8_t(*s >> 4) : uint8_t(*s & 0x0F);
        *d = dBit == 0 ? uint8_t((*d & 0x0F) | (nibble << 4)) : uint8_t((*d & 0xF0) | nibble);
        return;
    }
    // A 16- or 32-bit pixel is moved whole: an image of those depths must not turn black.
    case 8: case 16: case 24: case 32: std::memcpy(d, s, bpp / 8); return;
    }
}

namespace {

// Transposes an 8 x 8 bit block: bit (7 - k) of output byte j is bit (7 - j) of input byte k.
inline uint64_t Transpose8(uint64_t x) {
    // Three swap stages exchange bits across the diagonal at 1-, 2- and 4-bit scale. Input byte 0
    // sits in the highest byte: a block holding only input byte 0 = 0x01 comes out as output byte
    // 7 = 0x80.
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}

// Source rows 8X to 8X+7 become byte X of destination rows. Each byte column of those rows is
// transposed so that byte j holds source column bc*8+j. Rows past H read as 0, padding the last
// group, and columns past W are dropped.
void QuarterTurnMono(const Raster& s, const Raster& d, bool flipColumn, bool flipRow) {
    const uint32_t W = s.width, H = s.height;
    // Eight destination columns (eight source rows) at a time, one source byte column at a time.
    for (uint32_t X = 0; X * 8 < H; ++X) {
        const uint8_t* rows[8];
        for (uint32_t k = 0; k < 8; ++k) {
            uint32_t x = X * 8 + k;
            rows[k] = x < H ? s.Row(flipRow ? H - 1 - x : x) : nullptr;
        }
        for (uint32_t bc = 0; bc * 8 < W; ++bc) {
            uint64_t block = 0;
            for (uint32_t k = 0; k < 8; ++k) block = (block << 8) | (rows[k] != nullptr ? rows[k][bc] : 0);
            if (block == 0) continue;
            block = Transpose8(block);
            for (uint32_t j = 0; j < 8; ++j) {
                uint32_t c = bc * 8 + j;
                if (c >= W) break;
                uint8_t byte = uint8_t(block >> (56 - 8 * j));
                if (byte != 0) d.Row(flipColumn ? W - 1 - c : c)[X] = byte;
            }
        }
    }
}

// Source row r becomes destination column r (or H-1-r), and pixel c lands in destination row c (or
// W-1-c). With W = 3, H = 2 and no flips, source (2, 1) goes to row 2, column 1.
template <unsigned Bytes>
void QuarterTurnBytes(const Raster& s, const Raster& d, bool flipColumn, bool flipRow) {
    const uint32_t W = s.width, H = s.height;
    for (uint32_t r = 0; r < H; ++r) {
        const uint8_t* src = s.Row(r);
        const uint32_t x = flipRow ? H - 1 - r : r;
        for (uint32_t c = 0; c < W; ++c) {
            uint8_t* dst = d.Row(flipColumn ? W - 1 - c : c) + size_t(x) * Bytes;
            std::memcpy(dst, src + size_t(c) * Bytes, Bytes);
        }
    }
}

}  // namespace

void QuarterTurn(const Raster& s, const Raster& d, bool flipColumn, bool flipRow) {
    switch (s.bpp) {
    case 1: QuarterTurnMono(s, d, flipColumn, flipRow); return;
    case 8: QuarterTurnBytes<1>(s, d, flipColumn, flipRow); return;
    case 16: QuarterTurnBytes<2>(s, d, flipColumn, flipRow); return;
    case 24: QuarterTurnBytes<3>(s, d, flipColumn, flipRow); return;
    case 32: QuarterTurnBytes<4>(s, d, flipColumn, flipRow); return;
    }
    // Other depths, such as 4 bits, go pixel by pixel by bit offset. For example, 4-bit column 3
    // is bit 12: byte 1, offset 4, the low nibble.
    for (uint32_t r = 0; r < s.height; ++r) {
        const uint32_t x = flipRow ? s.height - 1 - r : r;
        for (uint32_t c = 0; c < s.width; ++c) {
            const size_t from = size_t(c) * s.bpp, to = size_t(x) * s.bpp;
            CopyPixelBits(s.Row(r) + from / 8, unsigned(from % 8), d.Row(flipColumn ? s.width - 1 - c : c) + to / 8,
                          unsigned(to % 8), s.bpp);
        }
    }
}

void Remap(const Raster& s, const Raster& d, bool mirror, bool upsideDown) {
    const uint32_t W = s.width, H = s.height;
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t* src = s.Row(upsideDown ? H - 1 - y : y);
        uint8_t* dst = d.Row(y);
        if (!mirror) {
            // The shorter stride bounds the copy, so neither row is overrun.
            std::memcpy(dst, src, s.stride < d.stride ? s.stride : d.stride);  // whole lines, padding too
            continue;
        }
        if (s.bpp >= 8) {
            const size_t n = s.bpp / 8;
            for (uint32_t x = 0; x < W; ++x) std::memcpy(dst + size_t(W - 1 - x) * n, src + size_t(x) * n, n);
            continue;
        }
        // Below 8 bits, pixels move by bit offset. For example, with 1 bit and W = 10, column 0
        // goes to bit 9: byte 1, offset 1.
        for (uint32_t x = 0; x < W; ++x) {
            const size_t from = size_t(x) * s.bpp, to = size_t(W - 1 - x) * s.bpp;
            CopyPixelBits(src + from / 8, unsigned(from % 8), dst + to / 8, unsigned(to % 8), s.bpp);
        }
    }
}

}  // namespace grellow
