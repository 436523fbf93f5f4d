// Turns, flips and inversion of device-dependent bitmaps, through their raw bits.
#include <cstring>
#include "imaging/core/dib_access.h"
#include "imaging/core/error.h"
#include "imaging/core/pixel_ops.h"

using namespace grellow;

namespace {

// One value for each export; Transform switches on it per plane.
enum class Move { Rotate90, Rotate270, Rotate180, FlipVertical, FlipHorizontal };

// Plane p of raw bits: planes interleaved line by line below 64 KiB, one after another from there on.
Raster PlaneOf(uint8_t* bits, size_t totalBytes, size_t rowBytes, uint32_t width, uint32_t height, unsigned planes,
               unsigned p, unsigned bpp) {
    // Below 64 KiB, planes are interleaved line by line: plane p starts p rows in, and the stride
    // skips all planes. For example, B=8, H=10, P=4 gives 320 bytes, so plane 2 starts at 16 with
    // a stride of 32. From 64 KiB on, plane p starts at p*B*H with a stride of B.
    if (totalBytes < 0x10000) return Raster{bits + p * rowBytes, rowBytes * planes, width, height, bpp};
    return Raster{bits + p * rowBytes * height, rowBytes, width, height, bpp};
}

// Allocates a zeroed block and locks it; code 1 when either fails.
bool TakeBuffer(NewDib& block) {
    // Sets kNoMemory for both a failed allocation and a failed lock.
    if (!block.Allocated() || !block.Lock()) {
        SetError(kNoMemory);
        return false;
    }
    return true;
}

HBITMAP Transform(HBITMAP bitmap, Move move) {
    BITMAP d;
    if (bitmap == nullptr || !ReadBitmap(bitmap, d)) {
        SetError(kNotABitmap);
        return nullptr;
    }
    const uint32_t W = uint32_t(d.bmWidth), H = uint32_t(d.bmHeight);
    const unsigned P = d.bmPlanes, bpp = d.bmBitsPixel;
    const size_t B = size_t(d.bmWidthBytes), S = B * H * P;
    const bool quarter = move == Move::Rotate90 || move == Move::Rotate270;
    const size_t slack = move == Move::FlipVertical ? 0 : 4;

    GlobalCompact(DWORD(S + slack));
    NewDib work(S + slack);
    if (!TakeBuffer(work)) return nullptr;
    // Zero bytes copied counts as unreadable bits.
    if (GetBitmapBits(bitmap, LONG(S), work.Base()) == 0) {
        SetError(kBitsUnreadable);
        return nullptr;
    }
    BITMAP result = d;
    if (quarter) {
        // A quarter turn swaps width and height, and the row bytes are recomputed from the old
        // height at the same depth.
        result.bmWidth = d.bmHeight;
        result.bmHeight = d.bmWidth;
        result.bmWidthBytes = LONG(BitmapRowBytes(H, bpp));
    }
    const size_t resultBytes = size_t(result.bmWidthBytes) * uint32_t(result.bmHeight) * P;
    NewDib out(resultBytes + slack);
    if (!TakeBuffer(out)) return nullptr;

    {
        WaitCursor wait;
        for (unsigned p = 0; p < P; ++p) {
            // The source's size decides the plane layout of both buffers.
            Raster src = PlaneOf(work.Base(), S, B, W, H, P, p, bpp);
            Raster dst = PlaneOf(out.Base(), S, size_t(result.bmWidthBytes), uint32_t(result.bmWidth),
                                 uint32_t(result.bmHeight), P, p, bpp);
            switch (move) {
            // Top-down rows: counter-clockwise takes column W-1-y' of row x'.
            case Move::Rotate90: QuarterTurn(src, dst, true, false); break;
            case Move::Rotate270: QuarterTurn(src, dst, false, true); break;
            case Move::Rotate180: Remap(src, dst, true, true); break;
            case Move::FlipVertical: Remap(src, dst, false, true); break;
            case Move::FlipHorizontal: Remap(src, dst, true, false); break;
            }
        }
    }
    // Quarter turns return a new bitmap and leave the input unchanged. The other moves write the
    // result back into the input's bits and return the same handle, which the BOOL exports test
    // against null.
    if (quarter) {
        result.bmBits = out.Base();
        HBITMAP turned = CreateBitmapIndirect(&result);
        if (turned == nullptr) SetError(kBitmapNotCreated);
        return turned;
    }
    SetBitmapBits(bitmap, DWORD(S), out.Base());
    return bitmap;
}

}  // namespace

extern "C" {

GRELLOW_API HBITMAP RotateBitmap90(HBITMAP bitmap) { return Transform(bitmap, Move::Rotate90); }
GRELLOW_API HBITMAP RotateBitmap270(HBITMAP bitmap) { return Transform(bitmap, Move::Rotate270); }
GRELLOW_API BOOL RotateBitmap180(HBITMAP bitmap) { return Transform(bitmap, Move::Rotate180) != nullptr; }
GRELLOW_API BOOL FlipBitmapVertical(HBITMAP bitmap) { return Transform(bitmap, Move::FlipVertical) != nullptr; }
GRELLOW_API BOOL FlipBitmapHorizontal(HBITMAP bitmap) { return Transform(bitmap, Move::FlipHorizontal) != nullptr; }

GRELLOW_API BOOL InvertBitmap(HBITMAP bitmap) {
    // A memory DC compatible with the active window is needed to select the bitmap; the window DC
    // is released as soon as that DC exists.
    HDC window = GetDC(GetActiveWindow());
    if (window == nullptr) return FALSE;
    HDC memory = CreateCompatibleDC(window);
    ReleaseDC(GetActiveWindow(), window);
    if (memory == nullptr) return FALSE;
    // A handle that is not a bitmap is refused rather than reported as inverted.
    BITMAP d;
    BOOL done = FALSE;
    if (ReadBitmap(bitmap, d)) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        if (previous != nullptr) {
            // DSTINVERT ignores the source, which is why it is null, and inverts every pixel of
            // the bitmap.
            BitBlt(memory, 0, 0, d.bmWidth, d.bmHeight, nullptr, 0, 0, DSTINVERT);
            // The previous object is put back before the DC is deleted, so the bitmap is not left
            // selected.
            SelectObject(memory, previous);
            done = TRUE;
        }
    }
    DeleteDC(memory);
    return done;
}

}  // extern "C"
