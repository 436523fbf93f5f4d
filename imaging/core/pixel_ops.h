// Pixel movers over raw rows: the shared pixel copier and the whole-image turns and mirrors used by the
// bitmap and DIB exports. Rows are given by a base address and a stride; coordinates are memory
// coordinates (column x of row y as stored).
#pragma once
#include <cstddef>
#include <cstdint>

namespace grellow {

// Copies one pixel of `bpp` bits between bit offsets (0 = most significant bit). 1 bit: the bit at mask
// 0x80 >> offset; 4 bits: offset 0 the high nibble, 4 the low one; 8, 16, 24, 32 bits: whole bytes.
// Other depths copy nothing.
void CopyPixelBits(const uint8_t* source, unsigned sourceBit, uint8_t* dest, unsigned destBit, unsigned bpp);

struct Raster {
    uint8_t* rows;
    size_t stride;
    uint32_t width;
    uint32_t height;
    unsigned bpp;
    uint8_t* Row(uint32_t y) const { return rows + size_t(y) * stride; }
};

// dest (width = source height, height = source width), zero-filled beforehand:
// dest(x, y) = source(flipColumn ? W-1-y : y, flipRow ? H-1-x : x).
void QuarterTurn(const Raster& source, const Raster& dest, bool flipColumn, bool flipRow);
// dest(x, y) = source(mirror ? W-1-x : x, upsideDown ? H-1-y : y); dest zero-filled beforehand.
void Remap(const Raster& source, const Raster& dest, bool mirror, bool upsideDown);

}  // namespace grellow
