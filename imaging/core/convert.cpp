// Conversions between bitmaps and DIBs, and to a monochrome bitmap.
#include <cstring>
#include "imaging/core/color_table.h"
#include "imaging/core/dib_access.h"
#include "imaging/core/error.h"

using namespace grellow;

extern "C" {

// Reads the pixels as a 1-bit DIB with a black and white table, so GDI maps each pixel to one of
// those two colours. It then writes them into a new 1-plane, 1-bit bitmap that the caller owns.
GRELLOW_API HBITMAP ConvertToMonochromeBitmap(HBITMAP bitmap) {
    if (bitmap == nullptr) {
        SetError(kBadArgument);
        return nullptr;
    }
    WaitCursor wait;
    BITMAP d;
    if (!ReadBitmap(bitmap, d)) {
        SetError(kBadArgument);
        return nullptr;
    }
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } info{};
    InitDIBHeader(&info.header, d.bmWidth, d.bmHeight, 1);
    info.colours[0] = RGBQUAD{0, 0, 0, 0};
    info.colours[1] = RGBQUAD{255, 255, 255, 0};
    // Rows in the 1-bit format, padded to four bytes: a width of 33 pixels takes 8 bytes per row.
    NewDib pixels(DibRowBytes(uint64_t(d.bmWidth), 1) * size_t(d.bmHeight));
    if (!pixels.Lock()) {
        SetError(kNoMemory);
        return nullptr;
    }
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) return nullptr;
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
    GetDIBits(dc, bitmap, 0, UINT(d.bmHeight), pixels.Base(), bmi, DIB_RGB_COLORS);
    HBITMAP mono = CreateBitmap(d.bmWidth, d.bmHeight, 1, 1, nullptr);
    if (mono != nullptr) SetDIBits(dc, mono, 0, UINT(d.bmHeight), pixels.Base(), bmi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    return mono;
}

// The header's depth comes from planes × bits per pixel, rounded as InitDIBHeader does. The block
// gets 50 spare bytes beyond the header, the table and the image.
GRELLOW_API HGLOBAL ConvertBitmapToDIB(HBITMAP bitmap, HPALETTE palette) {
    BITMAP d;
    if (bitmap == nullptr || !ReadBitmap(bitmap, d)) return nullptr;
    BITMAPINFOHEADER header;
    InitDIBHeader(&header, d.bmWidth, d.bmHeight, d.bmPlanes * d.bmBitsPixel);
    const size_t tableBytes = PaletteSizeOf(&header);
    NewDib dib(sizeof header + tableBytes + header.biSizeImage + 50);
    if (!dib.Lock()) return nullptr;
    std::memcpy(dib.Base(), &header, sizeof header);
    auto* dibHeader = reinterpret_cast<BITMAPINFOHEADER*>(dib.Base());
    const size_t rowBytes = DibRowBytes(uint64_t(header.biWidth), header.biBitCount);
    NewDib row(rowBytes);
    if (!row.Lock()) return nullptr;

    HPALETTE ownPalette = nullptr;
    if (palette == nullptr && header.biBitCount != 1) {
        // A true-colour screen has no palette; that is no failure of this conversion.
        uint32_t savedError = ImageLastError;
        palette = ownPalette = GetCurrentPalette();
        ImageLastError = savedError;
    }
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) {
        if (ownPalette != nullptr) DeleteObject(ownPalette);
        return nullptr;
    }
    HPALETTE previous = nullptr;
    if (palette != nullptr) {
        previous = SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
    }
    // The table goes into the block before any row is read, because each GetDIBits call takes its
    // format from that header. When filling fails, no row is read and null is returned.
    bool filled = FillColorTableFromPalette(palette, dibHeader);
    uint8_t* bits = dib.Base() + sizeof header + tableBytes;
    for (LONG line = 0; filled && line < d.bmHeight; ++line) {
        // One row at a time through a separate buffer, copied to that row's offset in the block.
        GetDIBits(dc, bitmap, UINT(line), 1, row.Base(), reinterpret_cast<const BITMAPINFO*>(dibHeader), DIB_RGB_COLORS);
        std::memcpy(bits + size_t(line) * rowBytes, row.Base(), rowBytes);
    }
    if (palette != nullptr) SelectPalette(dc, previous, FALSE);
    if (ownPalette != nullptr) DeleteObject(ownPalette);
    ReleaseDC(nullptr, dc);
    // Only a filled table yields a block; otherwise NewDib frees it.
    return filled ? dib.Release() : nullptr;
}

// Builds a device-dependent bitmap initialised from the DIB's bits, with the DIB's own palette
// selected while GDI maps its colours. The result belongs to the caller.
GRELLOW_API HBITMAP ConvertDIBToBitmap(HGLOBAL dib) {
    if (dib == nullptr) return nullptr;
    LockedDib locked(dib);
    if (!locked.Ok() || !locked.Valid()) return nullptr;
    const DibFormat& f = locked.Format();
    const bool monochrome = f.bitsPerPixel == 1 && f.planes == 1;
    // A memory context starts with a monochrome bitmap, so what it creates is monochrome too.
    HDC dc = monochrome ? CreateCompatibleDC(nullptr) : GetDC(nullptr);
    if (dc == nullptr) return nullptr;
    HPALETTE palette = CreateDIBPalette(dib);
    HPALETTE previous = nullptr;
    if (palette != nullptr) previous = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    HBITMAP bitmap = CreateDIBitmap(dc, locked.Header(), CBM_INIT,
                                    locked.Bits(), locked.Info(), DIB_RGB_COLORS);
    if (bitmap == nullptr) SetError(kBitmapNotCreated);
    if (palette != nullptr) {
        SelectPalette(dc, previous, FALSE);
        DeleteObject(palette);
    }
    // Released the way it was obtained: a created context is deleted, and a borrowed screen
    // context is released.
    if (monochrome)
        DeleteDC(dc);
    else
        ReleaseDC(nullptr, dc);
    return bitmap;
}

}  // extern "C"
