// Bitmaps, palettes and device contexts.
#include "platform/gdi/objects.h"

#include <algorithm>
#include <cstring>
#include <new>
#include "platform/gdi/dib.h"
#include "platform/gdi/internal.h"

namespace kx::gdi {

namespace {

// The depths NewBitmap accepts. CreateBitmap's planes × bits product must be one of these, so 2
// planes of 4 bits give 8 and are taken, while 3 planes of 1 bit give 3 and are refused.
bool ValidDepth(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// Bitmaps larger than this many bytes are refused like a failed allocation.
constexpr uint64_t kLargestBitmap = uint64_t(1) << 30;

// A memory context takes the depth of its selected bitmap, which is 1 for a fresh context holding
// its stock bitmap. A screen context, an unrecognised handle or nullptr falls back to the screen's
// depth.
int CompatibleDepth(DeviceContext* dc) {
    if (dc != nullptr && dc->memory && dc->bitmap != nullptr) return dc->bitmap->bitsPerPixel;
    return ScreenDepth();
}

}  // namespace

// The tag and kind checks make a handle of the wrong kind come back as nullptr. For example, a
// palette passed where a bitmap is expected is turned away, and the caller returns its failure
// value.
GdiObject* AsBitmap(HGDIOBJ h) {
    return (h != nullptr && h->tag == kObjectTag && h->kind == ObjectKind::Bitmap) ? h : nullptr;
}
GdiObject* AsPalette(HGDIOBJ h) {
    return (h != nullptr && h->tag == kObjectTag && h->kind == ObjectKind::Palette) ? h : nullptr;
}
DeviceContext* AsDc(HDC h) { return (h != nullptr && h->tag == kDcTag) ? h : nullptr; }

// Rows are padded to 16 bits. For example, width 3 at 4 bits is 12 bits, so (12 + 15) / 16 × 2 = 2
// bytes per row. The 64-bit size check runs before anything is allocated, so huge headers fail
// like an out-of-memory. Bits start zeroed, and the live count lets tests spot leaks.
GdiObject* NewBitmap(int width, int height, int bpp) {
    if (width <= 0 || height <= 0 || !ValidDepth(bpp)) return nullptr;
    size_t rowBytes = BitmapRowBytes(uint64_t(width), uint64_t(bpp));
    if (uint64_t(rowBytes) * uint64_t(height) > kLargestBitmap) return nullptr;
    auto* object = new (std::nothrow) GdiObject;
    if (object == nullptr) return nullptr;
    object->kind = ObjectKind::Bitmap;
    object->width = width;
    object->height = height;
    object->bitsPerPixel = bpp;
    object->rowBytes = rowBytes;
    object->bits.assign(rowBytes * size_t(height), 0);
    ++g_liveObjects;
    return object;
}

// Clears the tag before deleting. Callers must first make sure the object is not selected into a
// context.
void FreeObject(GdiObject* object) {
    object->tag = 0;
    delete object;
    --g_liveObjects;
}

// Planes and depth are bounded before they are multiplied, so the product (at most 1024) fits an
// int; ValidDepth then decides. When `bits` is given, it must hold rowBytes × height bytes in the
// padded top-down layout, because the whole buffer is copied.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (ShouldFail(testing::Fault::CreateBitmap) || planes == 0 || planes > 32 || bitsPerPixel > 32) return nullptr;
    GdiObject* bitmap = NewBitmap(width, height, int(planes * bitsPerPixel));
    if (bitmap != nullptr && bits != nullptr) std::memcpy(bitmap->bits.data(), bits, bitmap->bits.size());
    return bitmap;
}

HBITMAP CreateBitmapIndirect(const BITMAP* d) {
    if (d == nullptr) return nullptr;
    return CreateBitmap(d->bmWidth, d->bmHeight, d->bmPlanes, d->bmBitsPixel, d->bmBits);
}

// The fault check sits here because NewBitmap has none of its own.
HBITMAP CreateCompatibleBitmap(HDC h, int width, int height) {
    if (ShouldFail(testing::Fault::CreateBitmap)) return nullptr;
    return NewBitmap(width, height, CompatibleDepth(AsDc(h)));
}

// Copies at most the bitmap's own size. For example, an 8 × 2 monochrome bitmap has 2-byte rows,
// so asking for 100 bytes copies and returns 4.
LONG GetBitmapBits(HBITMAP h, LONG bytes, void* out) {
    GdiObject* bitmap = AsBitmap(h);
    if (bitmap == nullptr || bytes <= 0 || out == nullptr) return 0;
    size_t n = std::min(size_t(bytes), bitmap->bits.size());
    std::memcpy(out, bitmap->bits.data(), n);
    return LONG(n);
}

LONG SetBitmapBits(HBITMAP h, DWORD bytes, const void* in) {
    GdiObject* bitmap = AsBitmap(h);
    if (bitmap == nullptr || bytes == 0 || in == nullptr) return 0;
    size_t n = std::min(size_t(bytes), bitmap->bits.size());
    std::memcpy(bitmap->bits.data(), in, n);
    return LONG(n);
}

// Copies palNumEntries entries from the variable-length array, so the caller's structure must
// really hold that many.
HPALETTE CreatePalette(const LOGPALETTE* p) {
    if (p == nullptr || p->palNumEntries == 0 || ShouldFail(testing::Fault::CreatePalette)) return nullptr;
    auto* object = new (std::nothrow) GdiObject;
    if (object == nullptr) return nullptr;
    object->kind = ObjectKind::Palette;
    object->entries.assign(p->palPalEntry, p->palPalEntry + p->palNumEntries);
    ++g_liveObjects;
    return object;
}

// The count is clamped to the entries left: 10 entries, start 8 and count 5 give 2. With a null
// `out`, it only returns that count.
UINT GetPaletteEntries(HPALETTE h, UINT start, UINT count, PALETTEENTRY* out) {
    GdiObject* palette = AsPalette(h);
    if (palette == nullptr || start >= palette->entries.size()) return 0;
    UINT n = std::min<UINT>(count, UINT(palette->entries.size()) - start);
    if (out != nullptr) std::copy_n(palette->entries.begin() + start, n, out);
    return n;
}

// Returns 0xFFFFFFFF for a handle that is not a palette. Otherwise NearestIndex picks the lowest
// index among equally near entries.
UINT GetNearestPaletteIndex(HPALETTE h, COLORREF colour) {
    GdiObject* palette = AsPalette(h);
    if (palette == nullptr) return 0xFFFFFFFF;
    std::vector<Rgb> colours;
    for (const auto& e : palette->entries) colours.push_back(Rgb{e.peRed, e.peGreen, e.peBlue});
    return NearestIndex(colours.data(), UINT(colours.size()), Rgb{GetRValue(colour), GetGValue(colour), GetBValue(colour)});
}

// A null `out` asks for the size needed, and a buffer that is too small gets 0. bmPlanes is always
// 1 because planes are folded into bmBitsPixel, and bmBits is always null.
int GetObject(HGDIOBJ h, int bytes, void* out) {
    if (GdiObject* bitmap = AsBitmap(h)) {
        if (out == nullptr) return int(sizeof(BITMAP));
        if (bytes < int(sizeof(BITMAP))) return 0;
        BITMAP d{};
        d.bmType = 0;
        d.bmWidth = bitmap->width;
        d.bmHeight = bitmap->height;
        d.bmWidthBytes = LONG(bitmap->rowBytes);
        d.bmPlanes = 1;
        d.bmBitsPixel = WORD(bitmap->bitsPerPixel);
        d.bmBits = nullptr;
        std::memcpy(out, &d, sizeof d);
        return int(sizeof d);
    }
    if (GdiObject* palette = AsPalette(h)) {
        if (out == nullptr) return int(sizeof(WORD));
        if (bytes < int(sizeof(WORD))) return 0;
        WORD n = WORD(palette->entries.size());
        std::memcpy(out, &n, sizeof n);
        return int(sizeof n);
    }
    return 0;
}

// A bitmap is refused while selected or while it is some context's stock bitmap; stock bitmaps are
// freed only by DeleteDC.
BOOL DeleteObject(HGDIOBJ h) {
    if (GdiObject* bitmap = AsBitmap(h)) {
        if (bitmap->selectedIn != nullptr || bitmap->stock) return FALSE;
        FreeObject(bitmap);
        return TRUE;
    }
    if (GdiObject* palette = AsPalette(h)) {
        FreeObject(palette);
        return TRUE;
    }
    return FALSE;
}

bool IsBitmap(HGDIOBJ h) { return AsBitmap(h) != nullptr; }
bool IsPalette(HGDIOBJ h) { return AsPalette(h) != nullptr; }

// The window is ignored. Each call makes a separate non-memory context, which must be handed back
// to ReleaseDC.
HDC GetDC(HWND) {
    if (ShouldFail(testing::Fault::GetDC)) return nullptr;
    auto* dc = new (std::nothrow) DeviceContext;
    if (dc != nullptr) ++g_liveDcs;
    return dc;
}

// Memory contexts are refused here; they go through DeleteDC.
int ReleaseDC(HWND, HDC h) {
    DeviceContext* dc = AsDc(h);
    if (dc == nullptr || dc->memory) return 0;
    dc->tag = 0;
    delete dc;
    --g_liveDcs;
    return 1;
}

// The argument is ignored. The 1 × 1 monochrome stock bitmap is marked stock and selected, so
// DeleteObject refuses it and SelectObject can return it later. If that bitmap cannot be made, the
// context is deleted before it is counted.
HDC CreateCompatibleDC(HDC) {
    if (ShouldFail(testing::Fault::CreateCompatibleDC)) return nullptr;
    auto* dc = new (std::nothrow) DeviceContext;
    if (dc == nullptr) return nullptr;
    dc->memory = true;
    dc->stockBitmap = NewBitmap(1, 1, 1);
    if (dc->stockBitmap == nullptr) {
        delete dc;
        return nullptr;
    }
    dc->stockBitmap->stock = true;
    dc->stockBitmap->selectedIn = dc;
    dc->bitmap = dc->stockBitmap;
    ++g_liveDcs;
    return dc;
}

// Detaches whichever bitmap is selected, so the caller can then delete it, and frees the stock
// bitmap here.
BOOL DeleteDC(HDC h) {
    DeviceContext* dc = AsDc(h);
    if (dc == nullptr || !dc->memory) return FALSE;
    if (dc->bitmap != nullptr) dc->bitmap->selectedIn = nullptr;
    FreeObject(dc->stockBitmap);
    dc->tag = 0;
    delete dc;
    --g_liveDcs;
    return TRUE;
}

// Clearing the previous bitmap's owner before setting the new one matters when a bitmap is
// reselected into the same context: it stays selected. The stock bitmap returned by the first
// selection can be selected back, because its owner is cleared at that point.
HGDIOBJ SelectObject(HDC h, HGDIOBJ object) {
    DeviceContext* dc = AsDc(h);
    GdiObject* bitmap = AsBitmap(object);
    if (dc == nullptr || bitmap == nullptr || !dc->memory) return nullptr;
    if (bitmap->selectedIn != nullptr && bitmap->selectedIn != dc) return nullptr;
    GdiObject* previous = dc->bitmap;
    previous->selectedIn = nullptr;
    bitmap->selectedIn = dc;
    dc->bitmap = bitmap;
    return previous;
}

// Every context reports the screen. At 8 bits there are 256 palette entries and 20 colours; at 4
// bits, 16 colours; direct depths report -1.
int GetDeviceCaps(HDC h, int index) {
    if (AsDc(h) == nullptr) return 0;
    int depth = ScreenDepth();
    switch (index) {
    case BITSPIXEL: return depth;
    case PLANES: return 1;
    case SIZEPALETTE: return depth == 8 ? 256 : 0;
    case NUMCOLORS: return depth == 8 ? 20 : depth == 4 ? 16 : -1;
    case RASTERCAPS: return depth == 8 ? RC_PALETTE : 0;
    }
    return 0;
}

// nullptr deselects the palette. The previous palette is returned, and it may itself be nullptr,
// so nullptr does not always mean failure.
HPALETTE SelectPalette(HDC h, HPALETTE palette, BOOL) {
    DeviceContext* dc = AsDc(h);
    if (dc == nullptr || (palette != nullptr && AsPalette(palette) == nullptr)) return nullptr;
    GdiObject* previous = dc->palette;
    dc->palette = palette;
    return previous;
}

// Writes the first up to 256 entries into the system palette from index 0, under the screen mutex.
// This happens only on an 8-bit screen.
UINT RealizePalette(HDC h) {
    DeviceContext* dc = AsDc(h);
    if (dc == nullptr || dc->palette == nullptr || AsPalette(dc->palette) == nullptr) return 0;
    Screen& s = TheScreen();
    std::lock_guard lock(s.mu);
    if (s.bitsPerPixel != 8) return 0;
    UINT n = UINT(std::min<size_t>(dc->palette->entries.size(), 256));
    for (UINT i = 0; i < n; ++i) {
        const PALETTEENTRY& e = dc->palette->entries[i];
        s.systemPalette[i] = Rgb{e.peRed, e.peGreen, e.peBlue};
    }
    return n;
}

// The palette size is 256 at 8 bits, 16 at 4 bits and 0 otherwise, so a direct-colour screen
// returns 0. Entries come from a snapshot taken under the lock.
UINT GetSystemPaletteEntries(HDC h, UINT start, UINT count, PALETTEENTRY* out) {
    if (AsDc(h) == nullptr) return 0;
    int depth = ScreenDepth();
    UINT size = depth == 8 ? 256 : depth == 4 ? 16 : 0;
    if (start >= size) return 0;
    UINT n = std::min(count, size - start);
    auto system = SystemPaletteSnapshot();
    for (UINT i = 0; i < n && out != nullptr; ++i) {
        const Rgb& c = system[start + i];
        out[i] = PALETTEENTRY{c.r, c.g, c.b, 0};
    }
    return n;
}

// A high byte of 0x01 marks a palette index, whose low 16 bits pick an entry of the selected
// palette. The colour then makes a round trip through the screen format. For example, at 16 bits,
// (200,100,50) becomes (206,99,49).
COLORREF GetNearestColor(HDC h, COLORREF colour) {
    DeviceContext* dc = AsDc(h);
    if (dc == nullptr) return CLR_INVALID;
    Rgb c{GetRValue(colour), GetGValue(colour), GetBValue(colour)};
    if ((colour & 0xFF000000u) == 0x01000000u) {
        GdiObject* palette = AsPalette(dc->palette);
        UINT i = colour & 0xFFFF;
        if (palette == nullptr || i >= palette->entries.size()) return CLR_INVALID;
        const PALETTEENTRY& e = palette->entries[i];
        c = Rgb{e.peRed, e.peGreen, e.peBlue};
    }
    int depth = ScreenDepth();
    auto system = SystemPaletteSnapshot();
    Rgb shown = BitmapPixelColour(BitmapPixelFor(c, depth, system), depth, system);
    return RGB(shown.r, shown.g, shown.b);
}

// Like SetTextColor, this returns the previous colour. BitBlt uses both colours when converting to
// and from monochrome.
COLORREF SetBkColor(HDC h, COLORREF colour) {
    DeviceContext* dc = AsDc(h);
    if (dc == nullptr) return CLR_INVALID;
    COLORREF previous = dc->background;
    dc->background = colour;
    return previous;
}

COLORREF SetTextColor(HDC h, COLORREF colour) {
    DeviceContext* dc = AsDc(h);
    if (dc == nullptr) return CLR_INVALID;
    COLORREF previous = dc->text;
    dc->text = colour;
    return previous;
}

}  // namespace kx::gdi
