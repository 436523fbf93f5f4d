// The image library's exports: plain C functions over bitmap handles and packed DIBs in movable global
// memory. Every export returns 0 or a null handle on failure and leaves a code in ImageLastError.
#pragma once
#include <cstdint>
#include "platform/gdi/types.h"

#if defined(GRELLOW_BUILD)
#define GRELLOW_API __attribute__((visibility("default")))
#else
#define GRELLOW_API
#endif

extern "C" {

using kx::gdi::BOOL;
using kx::gdi::HBITMAP;
using kx::gdi::HGLOBAL;
using kx::gdi::HPALETTE;

// The library's error word; codes below.
GRELLOW_API extern uint32_t ImageLastError;

// ---- frame ----
GRELLOW_API void GetImageVersion(char* buffer, int size);

// ---- palettes and conversion ----
GRELLOW_API HPALETTE GetCurrentPalette();
GRELLOW_API BOOL GetSystemPalette(kx::gdi::RGBQUAD* entries);
GRELLOW_API HPALETTE CreateDIBPalette(HGLOBAL dib);
GRELLOW_API uint32_t PaletteSize(const void* dibHeader);
GRELLOW_API BOOL InvertDIBPalette(HGLOBAL dib);
GRELLOW_API HBITMAP ConvertToMonochromeBitmap(HBITMAP bitmap);
GRELLOW_API HGLOBAL ConvertBitmapToDIB(HBITMAP bitmap, HPALETTE palette);
GRELLOW_API HBITMAP ConvertDIBToBitmap(HGLOBAL dib);

// ---- greyscale, combination, dithering ----
GRELLOW_API HGLOBAL ConvertMonoDIBtoGrayscale(HGLOBAL dib, int mode);
GRELLOW_API BOOL CombineBMP(int x, int y, HBITMAP* destination, HBITMAP source, HBITMAP mask, int merge);
GRELLOW_API BOOL CombineDIB(int x, int y, HGLOBAL* destination, HGLOBAL source, HGLOBAL mask, int merge);
GRELLOW_API HGLOBAL DitherSharp(HGLOBAL dib, int targetBitsPerPixel);

// ---- rotation, flip, inversion ----
GRELLOW_API HBITMAP RotateBitmap90(HBITMAP bitmap);
GRELLOW_API HBITMAP RotateBitmap270(HBITMAP bitmap);
GRELLOW_API BOOL RotateBitmap180(HBITMAP bitmap);
GRELLOW_API BOOL FlipBitmapVertical(HBITMAP bitmap);
GRELLOW_API BOOL FlipBitmapHorizontal(HBITMAP bitmap);
GRELLOW_API BOOL InvertBitmap(HBITMAP bitmap);
GRELLOW_API HGLOBAL RotateDIB90(HGLOBAL dib);
GRELLOW_API HGLOBAL RotateDIB270(HGLOBAL dib);
GRELLOW_API HGLOBAL RotateDIB180(HGLOBAL dib);
GRELLOW_API HGLOBAL FlipDIBVertical(HGLOBAL dib);
GRELLOW_API HGLOBAL FlipDIBHorizontal(HGLOBAL dib);

}  // extern "C"

// Codes stored in ImageLastError.
namespace grellow {
enum ImageError : uint32_t {
    kNoError = 0,
    kNoMemory = 1,
    kNoScreenDc = 2,
    kBitsUnreadable = 7,
    kBadArgument = 8,
    kNoPalette = 10,
    kBitmapNotCreated = 11,
    kNotABitmap = 15,
    kDibUnlockable = 17,
    kNotMonochrome = 18,
    kZeroSize = 19,
    kDitherDepth = 20,
    kRotateCompressed = 500,
    kRotateSize = 501,
    kRotateNoResult = 503,
    kCombineNoCopy = 504,
    kLockFailed = 505,
    kNullSource = 506,
    kFirstCopyFailed = 507,
    kCombineCompressed = 508,
    kDibNotConverted = 510,
};
}  // namespace grellow
