// DIB headers and colour tables built by the library.
#pragma once
#include "platform/gdi/gdi.h"

namespace grellow {

using namespace kx::gdi;

// A 40-byte header: depth rounded up to 1, 4, 8 or 24 bits; colours used and important 2^bits below 24.
void InitDIBHeader(BITMAPINFOHEADER* header, int width, int height, int depth);
// Writes the default table for the header's depth (1: black, white; 4: the 16 standard colours;
// 8: the 3-3-2 cube; 24: none) after the header.
void SetDefaultColorTable(BITMAPINFOHEADER* header);
// Copies a palette's entries into the table when it has room for them, else writes the default table.
// 0 only when the temporary entry block cannot be had.
bool FillColorTableFromPalette(HPALETTE palette, BITMAPINFOHEADER* header);
// The 256-entry colour cube for DIBs without a table, its last entry white.
HPALETTE CreateColourCubePalette();
// A palette from a list of entries (through a temporary global block); nullptr on failure.
HPALETTE PaletteFromEntries(const PALETTEENTRY* entries, unsigned count);

}  // namespace grellow
