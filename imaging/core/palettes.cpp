// Palette exports: the screen's palette, a DIB's palette, colour-table size and inversion.
#include <cstring>
#include <vector>
#include "imaging/core/color_table.h"
#include "imaging/core/dib_access.h"
#include "imaging/core/error.h"

using namespace grellow;

extern "C" {

// Builds a palette from the screen's system palette entries. The count is SIZEPALETTE, or
// NUMCOLORS when that is 0. A negative count gives kNoPalette. A null CreatePalette result is
// returned without a code.
GRELLOW_API HPALETTE GetCurrentPalette() {
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) {
        SetError(kNoScreenDc);
        return nullptr;
    }
    int count = GetDeviceCaps(dc, SIZEPALETTE);
    if (count == 0) count = GetDeviceCaps(dc, NUMCOLORS);
    if (count < 0) {
        ReleaseDC(nullptr, dc);
        SetError(kNoPalette);
        return nullptr;
    }
    // Allocates four bytes per entry plus room for the version and count words. The movable block
    // is locked before use and freed on every path.
    HGLOBAL block = GlobalAlloc(GHND, size_t(count) * 4 + 8);
    auto* record = block != nullptr ? static_cast<LOGPALETTE*>(GlobalLock(block)) : nullptr;
    if (record == nullptr) {
        if (block != nullptr) GlobalFree(block);
        ReleaseDC(nullptr, dc);
        SetError(kNoPalette);
        return nullptr;
    }
    record->palVersion = 0x300;
    record->palNumEntries = WORD(count);
    GetSystemPaletteEntries(dc, 0, UINT(count), record->palPalEntry);
    ReleaseDC(nullptr, dc);
    // The record is needed only for this call, so the block is freed whether or not a palette came
    // back.
    HPALETTE palette = CreatePalette(record);
    GlobalUnlock(block);
    GlobalFree(block);
    return palette;
}

// Fills entries with the colour each system palette index resolves to, so entries must hold
// SIZEPALETTE items. A display with no palette (size 0), or a palette that cannot be built, gives
// FALSE.
GRELLOW_API BOOL GetSystemPalette(RGBQUAD* entries) {
    if (entries == nullptr) return FALSE;
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) return FALSE;
    BOOL result = FALSE;
    int n = GetDeviceCaps(dc, SIZEPALETTE);
    if (n != 0) {
        // The internal palette query must not leave its own code behind for our caller.
        uint32_t savedError = ImageLastError;
        HPALETTE palette = GetCurrentPalette();
        ImageLastError = savedError;
        if (palette != nullptr) {
            // The palette is selected and realized so that PALETTEINDEX lookups resolve through
            // it. The previous palette is put back before ours is deleted.
            HPALETTE previous = SelectPalette(dc, palette, FALSE);
            RealizePalette(dc);
            for (int i = 0; i < n; ++i) {
                COLORREF c = GetNearestColor(dc, PALETTEINDEX(WORD(i)));
                // COLORREF keeps red in its lowest byte, while RGBQUAD stores blue first.
                entries[i] = RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0};
            }
            SelectPalette(dc, previous, FALSE);
            DeleteObject(palette);
            result = TRUE;
        }
    }
    ReleaseDC(nullptr, dc);
    return result;
}

// A DIB without a colour table gets the colour-cube palette. Bad handles give null without a code.
// kNoPalette is set only for more entries than a 16-bit palette count holds, or for a failed
// creation.
GRELLOW_API HPALETTE CreateDIBPalette(HGLOBAL dib) {
    if (dib == nullptr) return nullptr;
    LockedDib locked(dib);
    if (!locked.Ok() || !locked.Valid()) return nullptr;
    const DibFormat& f = locked.Format();
    uint32_t count = DIBColorCount(locked.Base());
    if (count == 0) return CreateColourCubePalette();
    if (count > 0xFFFF) {
        SetError(kNoPalette);
        return nullptr;
    }
    std::vector<PALETTEENTRY> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        RGBQUAD q = DibTableColour(locked.Base(), f, i);
        entries[i] = PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
    }
    HPALETTE palette = PaletteFromEntries(entries.data(), count);
    if (palette == nullptr) SetError(kNoPalette);
    return palette;
}

GRELLOW_API uint32_t PaletteSize(const void* dibHeader) {
    return dibHeader == nullptr ? 0 : PaletteSizeOf(dibHeader);
}

GRELLOW_API BOOL InvertDIBPalette(HGLOBAL dib) {
    if (dib == nullptr) return FALSE;
    LockedDib locked(dib);
    if (!locked.Ok() || locked.Size() < sizeof(BITMAPINFOHEADER) || locked.HeaderSize() != sizeof(BITMAPINFOHEADER))
        return FALSE;
    uint64_t count = DIBColorCount(locked.Base());
    // The table must lie inside the block, and the 64-bit sum keeps a huge count from wrapping.
    // Only table entries change, never pixel indices.
    if (sizeof(BITMAPINFOHEADER) + count * 4 > locked.Size()) return FALSE;
    auto* table = reinterpret_cast<RGBQUAD*>(locked.Base() + sizeof(BITMAPINFOHEADER));
    for (uint64_t i = 0; i < count; ++i) {
        table[i].rgbBlue = BYTE(255 - table[i].rgbBlue);
        table[i].rgbGreen = BYTE(255 - table[i].rgbGreen);
        table[i].rgbRed = BYTE(255 - table[i].rgbRed);
    }
    return TRUE;
}

}  // extern "C"
