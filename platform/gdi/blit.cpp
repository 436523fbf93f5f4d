// Raster operations between the bitmaps of two memory contexts.
#include <algorithm>
#include <unordered_map>
#include "platform/gdi/internal.h"
#include "platform/gdi/objects.h"

namespace kx::gdi {

namespace {

// DSTINVERT ignores s. An unknown rop would leave d unchanged, but BitBlt rejects such rops first.
uint32_t Apply(DWORD rop, uint32_t d, uint32_t s) {
    switch (rop) {
    case SRCCOPY: return s;
    case SRCAND: return d & s;
    case SRCPAINT: return d | s;
    case SRCINVERT: return d ^ s;
    case DSTINVERT: return ~d;
    }
    return d;
}

bool KnownRop(DWORD rop) {
    return rop == SRCCOPY || rop == SRCAND || rop == SRCPAINT || rop == SRCINVERT || rop == DSTINVERT;
}

Rgb ColourOf(COLORREF c) { return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)}; }

}  // namespace

// Applies rop over a rectangle from the source memory context's bitmap onto the destination's. It
// fails for a context that is not a memory context, an unknown rop or an injected fault. A size of
// zero, or a rectangle clipped away entirely, succeeds and changes nothing. DSTINVERT needs no
// source, so hs is not looked at.
BOOL BitBlt(HDC hd, int x, int y, int width, int height, HDC hs, int sx, int sy, DWORD rop) {
    DeviceContext* dest = AsDc(hd);
    if (dest == nullptr || !dest->memory || !KnownRop(rop) || ShouldFail(testing::Fault::BitBlt)) return FALSE;
    GdiObject* d = dest->bitmap;
    const bool needsSource = rop != DSTINVERT;
    DeviceContext* source = needsSource ? AsDc(hs) : nullptr;
    if (needsSource && (source == nullptr || !source->memory)) return FALSE;
    GdiObject* s = needsSource ? source->bitmap : nullptr;
    if (width <= 0 || height <= 0) return TRUE;

    // Clip to the destination, then to the source, moving both corners together.
    long x0 = x, y0 = y, sx0 = sx, sy0 = sy, w = width, h = height;
    // a is the coordinate being clipped and b its partner in the other bitmap; both move by the
    // same amount so they stay aligned. Example: x = -3, sx = 10, width 20 in a 100-wide
    // destination gives x0 = 0, sx0 = 13 and w = 17.
    auto clip = [](long& a, long& b, long& len, long limit) {
        if (a < 0) { b -= a; len += a; a = 0; }
        if (a + len > limit) len = limit - a;
    };
    clip(x0, sx0, w, d->width);
    clip(y0, sy0, h, d->height);
    // Clipping against the source also shifts the destination corner, so both bitmaps end up
    // bounding the rectangle.
    if (s != nullptr) {
        clip(sx0, x0, w, s->width);
        clip(sy0, y0, h, s->height);
    }
    if (w <= 0 || h <= 0) return TRUE;

    const int db = d->bitsPerPixel;
    // The mask keeps results such as ~d within the destination depth (0xFF at 8 bpp). 32 bpp gets
    // its own case because shifting 1u by 32 is undefined.
    const uint32_t mask = db == 32 ? 0xFFFFFFFFu : ((1u << db) - 1);
    const auto system = SystemPaletteSnapshot();
    // Source pixel value to destination pixel value.
    std::unordered_map<uint32_t, uint32_t> cache;
    // Called only when there is a source. With a 1-bpp source, set bits take the destination
    // background colour and clear bits the text colour. With a 1-bpp destination, pixels equal to
    // the source background become 1 and all others 0. Any other depth change goes through the
    // colour, and results are memoised per value for this call.
    auto convert = [&](uint32_t v) -> uint32_t {
        const int sb = s->bitsPerPixel;
        if (sb == db) return v;
        auto it = cache.find(v);
        if (it != cache.end()) return it->second;
        uint32_t out;
        if (sb == 1) {
            out = BitmapPixelFor(ColourOf(v ? dest->background : dest->text), db, system);
        } else if (db == 1) {
            out = v == BitmapPixelFor(ColourOf(source->background), sb, system) ? 1u : 0u;
        } else {
            out = BitmapPixelFor(BitmapPixelColour(v, sb, system), db, system);
        }
        cache.emplace(v, out);
        return out;
    };

    for (long row = 0; row < h; ++row) {
        uint8_t* dr = d->bits.data() + size_t(y0 + row) * d->rowBytes;
        const uint8_t* sr = s != nullptr ? s->bits.data() + size_t(sy0 + row) * s->rowBytes : nullptr;
        for (long col = 0; col < w; ++col) {
            uint32_t dv = ReadPixel(dr, uint32_t(x0 + col), db);
            // With no source, sv is 0 and is ignored by DSTINVERT.
            uint32_t sv = sr != nullptr ? convert(ReadPixel(sr, uint32_t(sx0 + col), s->bitsPerPixel)) : 0;
            WritePixel(dr, uint32_t(x0 + col), db, Apply(rop, dv, sv) & mask);
        }
    }
    return TRUE;
}

}  // namespace kx::gdi
