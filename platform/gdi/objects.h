// GDI objects: bitmaps (device-dependent pixels, top-down rows padded to 16 bits), logical palettes,
// and device contexts (the screen, and memory contexts that hold one bitmap each).
//
// The pixel values of a bitmap mean, by its depth: 1 bit, 0 black and 1 white; 4 and 8 bits, an index
// into the screen's system palette; 16 bits, x-5-5-5; 24 and 32 bits, blue, green, red (and a spare byte).
#pragma once
#include <cstddef>
#include "platform/gdi/types.h"

namespace kx::gdi {

// ---- bitmaps ----
// 1, 4, 8, 16, 24 or 32 bits per pixel; planes x bits is folded into one plane, as the NT family does.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
HBITMAP CreateBitmapIndirect(const BITMAP* description);
// A bitmap of the context's own format: the screen's, or that of the bitmap selected into a memory context.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Raw bits in the bitmap's own layout; both return the byte count moved.
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* out);
LONG SetBitmapBits(HBITMAP bitmap, DWORD bytes, const void* in);

// ---- palettes ----
HPALETTE CreatePalette(const LOGPALETTE* palette);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* out);
// Index of the entry nearest to a colour.
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour);

// ---- objects in general ----
// Bitmap: fills a BITMAP, returns its size. Palette: fills a WORD entry count. Anything else: 0.
int GetObject(HGDIOBJ object, int bytes, void* out);
// Fails (FALSE) on a null handle and on a bitmap still selected into a context.
BOOL DeleteObject(HGDIOBJ object);
bool IsBitmap(HGDIOBJ object);
bool IsPalette(HGDIOBJ object);

// ---- device contexts ----
// GetDC(nullptr) or of any window: the screen. Release it with ReleaseDC.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A memory context of the given context's format (the screen for nullptr), holding a 1 x 1 monochrome bitmap.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Selects a bitmap into a memory context; returns the previous one, or nullptr when the bitmap is
// selected elsewhere or the context is not a memory context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int GetDeviceCaps(HDC dc, int index);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
// On a palette screen the palette's entries become the system palette's first entries; returns how many
// entries were mapped (0 on a screen without a palette).
UINT RealizePalette(HDC dc);
UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* out);
// The colour the device shows for a colour or a PALETTEINDEX of the selected palette.
COLORREF GetNearestColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF SetTextColor(HDC dc, COLORREF colour);

// ---- bit transfer ----
// Raster operation on the bitmaps selected into two memory contexts: SRCCOPY, SRCAND, SRCPAINT, SRCINVERT
// (source converted to the destination's format first: monochrome 0 is the text colour and 1 the
// background colour; to monochrome, the source's background colour becomes 1 and every other colour 0),
// and DSTINVERT (no source). The rectangle is clipped to both bitmaps.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);

}  // namespace kx::gdi
