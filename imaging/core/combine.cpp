// Pasting a source image into a destination plainly, through a monochrome mask, or merged (OR / XOR).
#include <algorithm>
#include <array>
#include <cstring>
#include "imaging/core/dib_access.h"
#include "imaging/core/error.h"

using namespace grellow;

namespace {

// A copy of a bitmap through its raw bits.
HBITMAP DuplicateBitmap(HBITMAP bitmap) {
    // Copies the pixels out with GetBitmapBits into a temporary block, then builds the new bitmap
    // from the same description pointing at that block. The block is freed on return, after the
    // bitmap has been created from it.
    BITMAP d;
    if (!ReadBitmap(bitmap, d)) return nullptr;
    // Whole rows of every plane: a 1-plane bitmap with 100 bytes per row and 50 rows needs 5000
    // bytes.
    const size_t bytes = size_t(d.bmWidthBytes) * size_t(d.bmHeight) * d.bmPlanes;
    NewDib buffer(bytes);
    if (!buffer.Lock()) {
        SetError(kNoMemory);
        return nullptr;
    }
    if (size_t(GetBitmapBits(bitmap, LONG(bytes), buffer.Base())) != bytes) {
        SetError(kBitsUnreadable);
        return nullptr;
    }
    d.bmBits = buffer.Base();
    return CreateBitmapIndirect(&d);
}

// Memory contexts compatible with the screen, deleted with the scope.
struct MemoryContexts {
    // Up to three slots; unused ones stay null and the destructor skips them.
    std::array<HDC, 3> dc{};
    std::array<HGDIOBJ, 3> previous{};
    bool Create(int count) {
        for (int i = 0; i < count; ++i)
            if ((dc[i] = CreateCompatibleDC(nullptr)) == nullptr) return false;
        return true;
    }
    bool Select(int i, HBITMAP bitmap) { return (previous[i] = SelectObject(dc[i], bitmap)) != nullptr; }
    // Each context gets its first object back before deletion, which leaves the bitmap selected
    // into it free.
    ~MemoryContexts() {
        for (int i = 0; i < 3; ++i) {
            if (dc[i] == nullptr) continue;
            if (previous[i] != nullptr) SelectObject(dc[i], previous[i]);
            DeleteDC(dc[i]);
        }
    }
};

// Reads the combined bitmap back into the destination DIB, in the DIB's own size and format.
bool StoreBitmapInDIB(HBITMAP bitmap, HPALETTE palette, LockedDib& dib) {
    BITMAP d;
    if (!ReadBitmap(bitmap, d)) return false;
    // The DIB's own table size bounds what is copied from the system palette.
    const uint32_t count = DIBColorCount(dib.Base());
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) return false;
    if (GetDeviceCaps(dc, SIZEPALETTE) != 0 && count > 0 && dib.Format().tableEntrySize == sizeof(RGBQUAD)) {
        // The system palette has more entries than a small table: only the table's own entries are filled.
        std::array<RGBQUAD, 256> system{};
        if (GetSystemPalette(system.data())) {
            const uint32_t n = std::min<uint32_t>(count, 256);
            std::memcpy(dib.Base() + dib.Format().headerSize, system.data(), n * sizeof(RGBQUAD));
        }
    }
    HPALETTE own = nullptr;
    if (palette == nullptr) {
        // The saved code is put back so that a missing current palette leaves no error behind.
        uint32_t savedError = ImageLastError;
        palette = own = GetCurrentPalette();
        ImageLastError = savedError;
    }
    HPALETTE previous = nullptr;
    if (palette != nullptr) {
        previous = SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
    }
    // Reads as many rows as the DIB's height into its bits, in the format its own header
    // describes.
    int lines = GetDIBits(dc, bitmap, 0, dib.Format().height, dib.Bits(), dib.Info(), DIB_RGB_COLORS);
    if (palette != nullptr) SelectPalette(dc, previous, FALSE);
    if (own != nullptr) DeleteObject(own);
    ReleaseDC(nullptr, dc);
    return lines > 0;
}

}  // namespace

extern "C" {

// A null *destination becomes a copy of the source. Otherwise the source goes at (x, y) over the
// destination. Without a mask it is copied, or ORed in when merge is non-zero. With a mask, which
// must match the source's size, it shows only where the mask is white, or is XORed in when merge
// is non-zero. The source, and a mask that was not converted, are changed in place.
GRELLOW_API BOOL CombineBMP(int x, int y, HBITMAP* destination, HBITMAP source, HBITMAP mask, int merge) {
    if (source == nullptr) {
        SetError(kNullSource);
        return FALSE;
    }
    if (destination == nullptr) return FALSE;
    if (*destination == nullptr) {
        *destination = DuplicateBitmap(source);
        if (*destination == nullptr) {
            SetError(kFirstCopyFailed);
            return FALSE;
        }
        return TRUE;
    }
    BITMAP dd, sd, md;
    if (!ReadBitmap(*destination, dd)) return FALSE;
    // Fails early when no screen context can be had; the context is not used further.
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return FALSE;
    ReleaseDC(nullptr, screen);

    if (mask == nullptr) {
        MemoryContexts c;
        if (!c.Create(2) || !c.Select(0, source) || !c.Select(1, *destination)) return FALSE;
        // The blit takes the destination's size from (x, y); whatever lies outside the destination
        // is clipped.
        return BitBlt(c.dc[1], x, y, dd.bmWidth, dd.bmHeight, c.dc[0], 0, 0, merge ? SRCPAINT : SRCCOPY);
    }

    if (!ReadBitmap(source, sd) || !ReadBitmap(mask, md)) return FALSE;
    if (sd.bmWidth != md.bmWidth || sd.bmHeight != md.bmHeight) {
        SetError(kRotateSize);
        return FALSE;
    }
    MemoryContexts c;
    if (!c.Create(3)) return FALSE;
    HBITMAP converted = nullptr;
    // A colour mask is replaced by a monochrome copy that this call owns and deletes at the end.
    if (md.bmPlanes != 1 || md.bmBitsPixel != 1) {
        converted = ConvertToMonochromeBitmap(mask);
        if (converted == nullptr) return FALSE;
        mask = converted;
    }
    enum { kSource, kDestination, kMask };
    BOOL ok = c.Select(kSource, source) && c.Select(kDestination, *destination) && c.Select(kMask, mask);
    // Source pixels where the mask is black become black; where the mask is white they stay.
    ok = ok && BitBlt(c.dc[kSource], 0, 0, sd.bmWidth, sd.bmHeight, c.dc[kMask], 0, 0, SRCAND);
    // The mask is inverted in place, so it is now black where the source is to show and white
    // elsewhere.
    ok = ok && BitBlt(c.dc[kMask], 0, 0, md.bmWidth, md.bmHeight, nullptr, 0, 0, DSTINVERT);
    // Clears the destination where the source will show, then ORs the source in; the blacked-out
    // parts of the source leave the destination as it was.
    if (merge == 0) {
        ok = ok && BitBlt(c.dc[kDestination], x, y, dd.bmWidth, dd.bmHeight, c.dc[kMask], 0, 0, SRCAND);
        ok = ok && BitBlt(c.dc[kDestination], x, y, dd.bmWidth, dd.bmHeight, c.dc[kSource], 0, 0, SRCPAINT);
    } else {
        // XOR with the masked source; where the source was blacked out, the destination is
        // unchanged.
        ok = ok && BitBlt(c.dc[kDestination], x, y, dd.bmWidth, dd.bmHeight, c.dc[kSource], 0, 0, SRCINVERT);
    }
    if (converted != nullptr) {
        // Deselect before deleting: a selected bitmap cannot be deleted.
        if (c.previous[kMask] != nullptr) SelectObject(c.dc[kMask], c.previous[kMask]);
        // Keeps the destructor from selecting the old object a second time.
        c.previous[kMask] = nullptr;
        DeleteObject(converted);
    }
    return ok ? TRUE : FALSE;
}

// A null *destination receives a copy of the source DIB, accepted only with a valid, uncompressed
// 40-byte header. Otherwise both are combined as bitmaps and the result is written back into the
// destination's block.
GRELLOW_API BOOL CombineDIB(int x, int y, HGLOBAL* destination, HGLOBAL source, HGLOBAL mask, int merge) {
    if (source == nullptr) {
        SetError(kNullSource);
        return FALSE;
    }
    if (destination == nullptr) return FALSE;
    if (*destination == nullptr) {
        LockedDib src(source);
        if (!src.Ok()) {
            SetError(kLockFailed);
            return FALSE;
        }
        if (src.Size() < sizeof(BITMAPINFOHEADER) || src.HeaderSize() != sizeof(BITMAPINFOHEADER)) {
            SetError(kNullSource);
            return FALSE;
        }
        if (src.Header()->biCompression != BI_RGB) {
            SetError(kCombineCompressed);
            return FALSE;
        }
        if (!src.Valid()) {
            SetError(kNullSource);
            return FALSE;
        }
        // The header's image size may be 0 for uncompressed rows; the rows are copied all the same.
        const size_t bytes = std::min(src.Size(), sizeof(BITMAPINFOHEADER) + 4 * size_t(DIBColorCount(src.Base())) +
                                                      std::max<size_t>(src.Header()->biSizeImage, src.Format().imageBytes));
        // Example: an 8-bit DIB with colours-used 0, biSizeImage 0 and 120 image bytes in its
        // format takes 40 + 4 × 256 + 120 = 1184 bytes, or the block's size when that is smaller.
        NewDib copy(bytes);
        if (!copy.Allocated()) {
            SetError(kCombineNoCopy);
            return FALSE;
        }
        if (!copy.Lock()) {
            SetError(kLockFailed);
            return FALSE;
        }
        std::memcpy(copy.Base(), src.Base(), bytes);
        *destination = copy.Release();
        return TRUE;
    }

    // The destination is converted only when the source was; a failure of either gives
    // kDibNotConverted.
    HBITMAP sourceBitmap = ConvertDIBToBitmap(source);
    HBITMAP destBitmap = sourceBitmap != nullptr ? ConvertDIBToBitmap(*destination) : nullptr;
    HBITMAP maskBitmap = nullptr;
    BOOL result = FALSE;
    if (sourceBitmap == nullptr || destBitmap == nullptr) {
        SetError(kDibNotConverted);
    } else {
        LockedDib dest(*destination);
        if (!dest.Ok()) {
            SetError(kLockFailed);
        } else if (mask != nullptr && (maskBitmap = ConvertDIBToBitmap(mask)) == nullptr) {
            SetError(kDibNotConverted);
        } else {
            result = CombineBMP(x, y, &destBitmap, sourceBitmap, maskBitmap, merge);
            // Writes back in the DIB's own size and format; the outcome of the write does not
            // change the result.
            if (result) StoreBitmapInDIB(destBitmap, nullptr, dest);
        }
    }
    for (HBITMAP b : {sourceBitmap, destBitmap, maskBitmap})
        if (b != nullptr) DeleteObject(b);
    return result;
}

}  // extern "C"
