/*
 * Turns an uncompressed bottom-up DIB about its centre into a new block. Multiples of 90 degrees
 * use an exact pixel mover and a box of the turned size. Other angles use a box from the rounded
 * turned corners, filled by TurnAnyAngle's nearest-pixel walk. Header and colour table are copied
 * from the source, with size and resolution fields rewritten. The pixel area starts zero-filled,
 * which the 1- and 4-bit paths rely on because they only set bits. The 90, 180 and 270 exports
 * report through ImageLastError.
 */
#include "imaging/core/rotate_engine.h"

#include <cmath>
#include <cstring>
#include "imaging/core/dib_access.h"
#include "imaging/core/error.h"
#include "imaging/core/pixel_ops.h"

namespace grellow {

namespace {

struct Point {
    double x, y;
};

// Halves round away from zero: 2.5 gives 3, and -2.5 gives -3.
long RoundAway(double v) { return v >= 0 ? long(v + 0.5) : long(v - 0.5); }

// Nearest-neighbour turn by integer error stepping along each destination row.
void TurnAnyAngle(const Raster& src, const Raster& dst, double theta, long hw, long hh) {
    const double W = src.width, H = src.height;
    // map takes a destination offset from the box centre back to source coordinates by turning it
    // by -theta and adding the source centre.
    const double cosPhi = std::cos(-theta), sinPhi = std::sin(-theta);
    auto map = [&](double u, double v) {
        return Point{u * cosPhi - v * sinPhi + W / 2, v * cosPhi + u * sinPhi + H / 2};
    };
    const long outW = 2 * hw, outH = 2 * hh;
    // These are the source points of the first pixel, the last row's first pixel and the first
    // row's last pixel. Row starts advance by rowStep, and within a row only whole-pixel steps are
    // taken.
    const Point p00 = map(double(-hw), double(-hh));
    const Point p01 = map(double(-hw), double(hh - 1));
    const Point p10 = map(double(hw - 1), double(-hh));
    const Point rowStep{(p01.x - p00.x) / double(outH - 1), (p01.y - p00.y) / double(outH - 1)};
    const int sxStep = (p10.x - p00.x) / double(outW - 1) < 0 ? -1 : 1;
    const int syStep = (p10.y - p00.y) / double(outW - 1) < 0 ? -1 : 1;
    const long dx = long(std::fabs(p10.x - p00.x) + 0.5), dy = long(std::fabs(p10.y - p00.y) + 0.5);
    // Stepping follows the Bresenham pattern: each destination pixel adds 2*dx to ex, and passing
    // L moves sx by one. With dx = 3 and L = 9, sx moves on steps 2, 5 and 8, three moves in nine
    // steps.
    const long L = outW - 1;
    const long w = long(src.width), h = long(src.height);
    const unsigned bpp = src.bpp;

    Point start = p00;
    for (long r = 0; r < outH; ++r, start.x += rowStep.x, start.y += rowStep.y) {
        long sx = RoundAway(start.x), sy = RoundAway(start.y);
        long n = 0, ex = 0, ey = 0;
        auto step = [&] {
            ex += 2 * dx;
            if (ex > L) { ex -= 2 * L; sx += sxStep; }
            ey += 2 * dy;
            if (ey > L) { ey -= 2 * L; sy += syStep; }
        };
        auto outsideEntering = [&] {
            return (sxStep > 0 ? sx < 0 : sx >= w) || (syStep > 0 ? sy < 0 : sy >= h);
        };
        auto insideLeaving = [&] { return (sxStep > 0 ? sx < w : sx > -1) && (syStep > 0 ? sy < h : sy > -1); };
        // Pixels whose sample has not yet entered the source, judged on the side the walk comes
        // from, are skipped. Copying stops at the first sample that leaves, so the rest of the row
        // keeps its zero fill.
        while (n < outW && outsideEntering()) { ++n; step(); }
        uint8_t* out = dst.Row(uint32_t(r));
        while (n < outW && insideLeaving()) {
            const uint8_t* in = src.Row(uint32_t(sy));
            switch (bpp) {
            case 1:
                if (in[sx / 8] & (0x80 >> (sx % 8))) out[n / 8] |= uint8_t(0x80 >> (n % 8));
                break;
            case 4: {
                uint8_t nibble = (sx % 2 == 0) ? uint8_t(in[sx / 2] >> 4) : uint8_t(in[sx / 2] & 0x0F);
                out[n / 2] |= (n % 2 == 0) ? uint8_t(nibble << 4) : nibble;
                break;
            }
            default: std::memcpy(out + size_t(n) * (bpp / 8), in + size_t(sx) * (bpp / 8), bpp / 8); break;
            }
            ++n;
            step();
        }
    }
}

}  // namespace

HGLOBAL RotateDIBByAngle(HGLOBAL dib, int angle, uint32_t* error) {
    uint32_t ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = kNoError;
    if (dib == nullptr) {
        *error = kNullSource;
        return nullptr;
    }
    LockedDib source(dib);
    if (!source.Ok()) {
        *error = kLockFailed;
        return nullptr;
    }
    if (source.Size() < sizeof(BITMAPINFOHEADER) || source.HeaderSize() != sizeof(BITMAPINFOHEADER)) {
        *error = kNullSource;
        return nullptr;
    }
    BITMAPINFOHEADER h;
    std::memcpy(&h, source.Base(), sizeof h);
    if (h.biCompression != BI_RGB) {
        *error = kRotateCompressed;
        return nullptr;
    }
    // Only the low 16 bits are kept here. A size that loses bits is refused below, because the
    // masked value then differs from the header's.
    const uint32_t W = uint32_t(h.biWidth) & 0xFFFF, H = uint32_t(h.biHeight) & 0xFFFF;
    if (W == 0 || H == 0) {
        *error = kRotateSize;
        return nullptr;
    }
    // Top-down rows, sizes past 16 bits, unknown depths and blocks shorter than their rows are refused
    // as a bad source rather than read wrongly.
    if (h.biWidth < 0 || h.biHeight < 0 || uint32_t(h.biWidth) != W || uint32_t(h.biHeight) != H || !source.Valid() ||
        source.Format().planes != 1) {
        *error = kNullSource;
        return nullptr;
    }
    const DibFormat& f = source.Format();
    const uint32_t colours = f.colourCount;

    // Adding 360 once leaves angles below -360 negative after %, and the quarter formula folds
    // them: -450 becomes -90, and quarter ((-1) % 4 + 4) % 4 = 3, a 270-degree turn.
    if (angle < 0) angle += 360;
    angle %= 360;
    const int quarter = (angle % 90 == 0) ? ((angle / 90) % 4 + 4) % 4 : -1;
    const double theta = angle * 0.01745329;

    uint32_t outW, outH;
    long hw = 0, hh = 0;
    if (quarter >= 0) {
        outW = (quarter % 2) ? H : W;
        outH = (quarter % 2) ? W : H;
    } else {
        // The half extents are the largest rounded corner offsets after turning, and the box is
        // twice them, so its sides are even. For example, W = 4 and H = 2 at 45 degrees put every
        // corner within 2.12 of the centre on each axis, giving a 4 x 4 box.
        const double c = std::cos(theta), s = std::sin(theta);
        const double corners[4][2] = {{-(W / 2.0), -(H / 2.0)}, {W / 2.0, -(H / 2.0)}, {-(W / 2.0), H / 2.0}, {W / 2.0, H / 2.0}};
        for (const auto& k : corners) {
            double x = k[0] * c - k[1] * s, y = k[1] * c + k[0] * s;
            hw = std::max(hw, long(std::fabs(x) + 0.5));
            hh = std::max(hh, long(std::fabs(y) + 0.5));
        }
        outW = uint32_t(2 * hw);
        outH = uint32_t(2 * hh);
    }

    // Resolutions in whole dots per inch, blended by the turn; a half turn keeps them as they are.
    LONG xRes = h.biXPelsPerMeter, yRes = h.biYPelsPerMeter;
    // Resolutions go to whole dots per inch, then are blended by how far the angle lies past its
    // previous multiple of 90. Dividing by 90.001 keeps exactly 90 and 270 in the lower band, so t
    // = 90, fr = 1 and the values swap. An angle of 30 degrees gives fr = 1/3.
    if (quarter != 0 && quarter != 2) {
        const long dpiX = long(h.biXPelsPerMeter / 39.37), dpiY = long(h.biYPelsPerMeter / 39.37);
        const long q = long(angle / 90.001);
        const double t = std::fabs(double(angle - 90 * q)), fr = t / 90;
        xRes = LONG((dpiX * (1 - fr) + dpiY * fr) * 39.37 + 0.5);
        yRes = LONG((dpiY * (1 - fr) + dpiX * fr) * 39.37 + 0.5);
    }

    const size_t outRow = DibRowBytes(outW, f.bitsPerPixel);
    const size_t imageBytes = outRow * outH;
    const size_t prefix = sizeof(BITMAPINFOHEADER) + size_t(colours) * 4;
    // GHND zero-fills the block. If allocation fails, global memory is compacted and the
    // allocation is tried once more.
    HGLOBAL block = GlobalAlloc(GHND, imageBytes + prefix);
    if (block == nullptr) {
        GlobalCompact(0xFFFFFFFF);
        block = GlobalAlloc(GHND, imageBytes + prefix);
    }
    if (block == nullptr) {
        *error = kRotateNoResult;
        return nullptr;
    }
    auto* out = static_cast<uint8_t*>(GlobalLock(block));
    if (out == nullptr) {
        GlobalFree(block);
        *error = kLockFailed;
        return nullptr;
    }
    // Depth, compression and colour fields come over unchanged.
    std::memcpy(out, source.Base(), prefix);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(out);
    header->biWidth = LONG(outW);
    header->biHeight = LONG(outH);
    header->biSizeImage = DWORD(imageBytes);
    header->biXPelsPerMeter = xRes;
    header->biYPelsPerMeter = yRes;

    Raster src{source.Bits(), f.rowBytes, W, H, f.bitsPerPixel};
    Raster dst{out + prefix, outRow, outW, outH, f.bitsPerPixel};
    switch (quarter) {
    // Rows bottom-up: counter-clockwise as displayed takes column y' of row H-1-x'.
    case 0: Remap(src, dst, false, false); break;
    // Quarter 1 reads source rows from the bottom.
    case 1: QuarterTurn(src, dst, false, true); break;
    // A half turn is a mirror combined with a row flip.
    case 2: Remap(src, dst, true, true); break;
    // Quarter 3 reads source columns from the right.
    case 3: QuarterTurn(src, dst, true, false); break;
    default: TurnAnyAngle(src, dst, theta, hw, hh); break;
    }
    // The block is returned unlocked, and the caller owns it.
    GlobalUnlock(block);
    return block;
}

}  // namespace grellow

extern "C" {
// The wait cursor lasts for the call, and the code goes straight into ImageLastError.
GRELLOW_API HGLOBAL RotateDIB90(HGLOBAL dib) {
    grellow::WaitCursor wait;
    return grellow::RotateDIBByAngle(dib, 90, &ImageLastError);
}
GRELLOW_API HGLOBAL RotateDIB270(HGLOBAL dib) {
    grellow::WaitCursor wait;
    return grellow::RotateDIBByAngle(dib, 270, &ImageLastError);
}
GRELLOW_API HGLOBAL RotateDIB180(HGLOBAL dib) {
    grellow::WaitCursor wait;
    return grellow::RotateDIBByAngle(dib, 180, &ImageLastError);
}
}
