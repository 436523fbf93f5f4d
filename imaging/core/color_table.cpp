/*
 * Builds DIB info headers, their colour tables and GDI palettes. InitDIBHeader rounds the depth to
 * 1, 4, 8 or 24 bits and sizes the image. The table-filling functions write into the memory
 * directly after the header, so the caller must provide room there for the header's colour count.
 * FillColorTableFromPalette copies a palette into the table or falls back to the default table.
 * CreateColourCubePalette builds its entries and hands them to PaletteFromEntries, which wraps
 * them in a temporary LOGPALETTE block.
 */
#include "imaging/core/color_table.h"

#include <cstring>
#include <vector>
#include "imaging/core/dib_access.h"

namespace grellow {

namespace {

RGBQUAD* Table(BITMAPINFOHEADER* header) {
    return reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(header) + sizeof(BITMAPINFOHEADER));
}

}  // namespace

void InitDIBHeader(BITMAPINFOHEADER* h, int width, int height, int depth) {
    std::memset(h, 0, sizeof *h);
    // Depths round up: 2 becomes 4, 16 becomes 24, and zero or negative becomes 1.
    int bits = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : 24;
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = WORD(bits);
    h->biCompression = BI_RGB;
    h->biSizeImage = DWORD(DibRowBytes(uint64_t(width), uint64_t(bits)) * uint64_t(height));
    // A 24-bit header keeps both colour counts at zero, meaning no table.
    if (bits < 24) h->biClrUsed = h->biClrImportant = 1u << bits;
}

void SetDefaultColorTable(BITMAPINFOHEADER* h) {
    RGBQUAD* t = Table(h);
    switch (h->biBitCount) {
    case 1:
        t[0] = RGBQUAD{0, 0, 0, 0};
        t[1] = RGBQUAD{255, 255, 255, 0};
        break;
    case 4: {
        // The 16 standard colours, as red, green, blue.
        static const BYTE kStandard[16][3] = {
            {0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}, {0, 0, 128}, {128, 0, 128}, {0, 128, 128},
            {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255},
            {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        // RGBQUAD stores blue first, so the red, green and blue columns are read in reverse.
        for (int i = 0; i < 16; ++i) t[i] = RGBQUAD{kStandard[i][2], kStandard[i][1], kStandard[i][0], 0};
        break;
    }
    case 8:
        // The low 2 bits set blue in steps of 85, the next 3 bits set green and the top 3 bits set
        // red, both in steps of 36. For example, i=255 gives blue 255, green 252 and red 252.
        for (int i = 0; i < 256; ++i) t[i] = RGBQUAD{BYTE((i % 4) * 85), BYTE(((i / 4) % 8) * 36), BYTE((i / 32) * 36), 0};
        break;
    default: break;
    }
}

bool FillColorTableFromPalette(HPALETTE palette, BITMAPINFOHEADER* h) {
    if (palette == nullptr) {
        SetDefaultColorTable(h);
        return true;
    }
    WORD n = 0;
    // For a palette, GetObject writes its entry count into the WORD.
    GetObject(palette, sizeof n, &n);
    // A palette with more entries than the table holds falls back to the default table rather than
    // overrunning it.
    if (DIBColorCount(h) < n) {
        SetDefaultColorTable(h);
        return true;
    }
    HGLOBAL block = GlobalAlloc(GHND, size_t(n) * 4 + 8);
    auto* entries = block != nullptr ? static_cast<PALETTEENTRY*>(GlobalLock(block)) : nullptr;
    if (entries == nullptr) {
        if (block != nullptr) GlobalFree(block);
        return false;
    }
    GetPaletteEntries(palette, 0, n, entries);
    RGBQUAD* t = Table(h);
    for (WORD i = 0; i < n; ++i) t[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    GlobalUnlock(block);
    GlobalFree(block);
    return true;
}

HPALETTE PaletteFromEntries(const PALETTEENTRY* entries, unsigned count) {
    // The count must fit palNumEntries, a WORD.
    if (count == 0 || count > 0xFFFF) return nullptr;
    HGLOBAL block = GlobalAlloc(GHND, size_t(count) * 4 + 8);
    auto* record = block != nullptr ? static_cast<LOGPALETTE*>(GlobalLock(block)) : nullptr;
    if (record == nullptr) {
        if (block != nullptr) GlobalFree(block);
        return nullptr;
    }
    record->palVersion = 0x300;
    record->palNumEntries = WORD(count);
    std::memcpy(record->palPalEntry, entries, size_t(count) * sizeof(PALETTEENTRY));
    HPALETTE palette = CreatePalette(record);
    GlobalUnlock(block);
    GlobalFree(block);
    return palette;
}

HPALETTE CreateColourCubePalette() {
    std::vector<PALETTEENTRY> cube(256);
    BYTE r = 0, g = 0, b = 0;
    // Red advances by 32 and wraps every 8 entries, green wraps every 64, and blue advances by 64,
    // giving 8*8*4 = 256 colours. For example, entry 9 is (32, 32, 0).
    for (auto& e : cube) {
        e = PALETTEENTRY{r, g, b, 0};
        r = BYTE(r + 32);
        if (r == 0) {
            g = BYTE(g + 32);
            if (g == 0) b = BYTE(b + 64);
        }
    }
    // Entry 255 would be (224, 224, 192); it is replaced with pure white.
    cube[255] = PALETTEENTRY{255, 255, 255, 0};
    return PaletteFromEntries(cube.data(), 256);
}

}  // namespace grellow
