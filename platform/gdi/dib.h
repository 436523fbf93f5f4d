// Packed device-independent bitmaps: the 40-byte information header (or the 12-byte core header), the
// colour table, then rows bottom-up (top-down for a negative height), each padded to 32 bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "platform/gdi/types.h"

namespace kx::gdi {

// A DIB header read into one shape, whichever header it came with.
struct DibFormat {
    DWORD headerSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;  // absolute
    bool topDown = false;
    WORD planes = 0;
    WORD bitsPerPixel = 0;
    DWORD compression = 0;
    uint32_t colourCount = 0;  // entries in the colour table (colours used, else by depth; 0 above 8 bits)
    uint32_t tableEntrySize = 4;
    size_t rowBytes = 0;
    size_t imageBytes = 0;  // rowBytes x height
    size_t tableBytes() const { return size_t(colourCount) * tableEntrySize; }
    size_t headerAndTable() const { return headerSize + tableBytes(); }
};

// Reads and checks a header at `info` with `available` readable bytes behind it (header and colour table
// only). False for an unknown header size, a depth other than 1, 4, 8, 16, 24, 32, zero planes, or a
// colour table that does not fit.
bool ReadDibFormat(const void* info, size_t available, DibFormat& out);
// Row bytes of a packed DIB row.
constexpr size_t DibRowBytes(uint64_t width, uint64_t bitsPerPixel) { return size_t(((width * bitsPerPixel + 31) / 32) * 4); }
// Row bytes of a bitmap scan line (16-bit multiples).
constexpr size_t BitmapRowBytes(uint64_t width, uint64_t bitsPerPixel) { return size_t(((width * bitsPerPixel + 15) / 16) * 2); }

// The colour of entry i of a DIB's colour table (black past its end).
RGBQUAD DibTableColour(const void* info, const DibFormat& format, uint32_t i);

// Reads scan lines of a bitmap into DIB rows in the format that `info` describes. Scan line 0 is the
// bottom row. The colour table at `info` is the target palette: colours are mapped to its nearest entry;
// the table is read, never written. Returns the lines copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT lines, void* bits, const BITMAPINFO* info, UINT usage);
// Writes DIB rows into scan lines of a bitmap (colours mapped to the bitmap's format). Returns the lines written.
int SetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
// A bitmap of the context's format and the header's size, initialised from `bits` with CBM_INIT.
// Compressed DIBs are not taken (nullptr).
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info, UINT usage);

}  // namespace kx::gdi
