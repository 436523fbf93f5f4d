// Colour or grey DIB (4, 8, 24 bits) to 1 bit (luminance) or 4 bits (one bit each of red, green, blue),
// with an error diffusion over 2 x 2 windows that gives the brightest pixels full intensity first.
#include "imaging/core/dither.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "imaging/core/dib_access.h"
#include "imaging/core/error.h"

using namespace grellow;

namespace grellow {

void DitherRowSharp(uint16_t* current, uint16_t* next, uint8_t* output, uint32_t width) {
    unsigned carry = 0;
    for (uint32_t i = 0; i < width; ++i) {
        uint16_t* cell[4] = {&current[i], &current[i + 1], &next[i], &next[i + 1]};
        unsigned v[4] = {*cell[0], *cell[1], *cell[2], *cell[3]};
        unsigned sum = v[0] + v[1] + v[2] + v[3] + carry;
        unsigned full = sum / 255, rest = sum % 255;
        // Places: 0 the maximum (lowest position of equals), 3 the minimum (highest position of equals),
        // of the two others the higher value (the higher position on a tie) takes place 1.
        int top = 0;
        for (int p = 1; p < 4; ++p)
            if (v[p] > v[top]) top = p;
        int bottom = 3;
        for (int p = 2; p >= 0; --p)
            if (v[p] < v[bottom]) bottom = p;
        int a = -1, b = -1;
        for (int p = 0; p < 4; ++p) {
            if (p == top || p == bottom) continue;
            (a < 0 ? a : b) = p;
        }
        int second = v[b] >= v[a] ? b : a;  // b is the higher position
        int third = second == b ? a : b;
        const int order[4] = {top, second, third, bottom};
        for (unsigned k = 0; k < 4; ++k) *cell[order[k]] = uint16_t(k < full ? 255 : k == full ? rest : 0);
        if (current[i] == 255) {
            output[i >> 3] |= uint8_t(0x80 >> (i & 7));
            carry = 0;
        } else {
            carry = current[i] / 2;
        }
    }
}

}  // namespace grellow

namespace {

// Red, green and blue of one source row (positions past the width stay 0).
struct ChannelRows {
    std::vector<uint8_t> r, g, b;
};

void SplitBgrRow(const uint8_t* src, uint32_t width, ChannelRows& rows) {
    for (uint32_t x = 0; x < width; ++x) {
        rows.b[x] = src[3 * x];
        rows.g[x] = src[3 * x + 1];
        rows.r[x] = src[3 * x + 2];
    }
}

void LookupPaletteRow(const uint8_t* src, uint32_t width, int bpp, const RGBQUAD* table, ChannelRows& rows) {
    for (uint32_t x = 0; x < width; ++x) {
        unsigned index = bpp == 8 ? src[x] : ((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
        rows.r[x] = table[index].rgbRed;
        rows.g[x] = table[index].rgbGreen;
        rows.b[x] = table[index].rgbBlue;
    }
}

void WidenRow(const std::vector<uint8_t>& in, uint16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

}  // namespace

extern "C" GRELLOW_API HGLOBAL DitherSharp(HGLOBAL dib, int target) {
    if (target != 1 && target != 4) {
        SetError(kBadArgument);
        return nullptr;
    }
    if (dib == nullptr) {
        SetError(kDibUnlockable);
        return nullptr;
    }
    LockedDib source(dib);
    if (!source.Ok()) {
        SetError(kNoMemory);
        return nullptr;
    }
    if (source.Size() < sizeof(BITMAPINFOHEADER) || source.HeaderSize() != sizeof(BITMAPINFOHEADER)) {
        SetError(kBadArgument);
        return nullptr;
    }
    BITMAPINFOHEADER h;
    std::memcpy(&h, source.Base(), sizeof h);
    const int bpp = h.biBitCount;
    if ((bpp != 4 && bpp != 8 && bpp != 24) || target >= bpp) {
        SetError(kDitherDepth);
        return nullptr;
    }
    // The colour table is taken at full size for the depth, whatever colours-used says.
    const size_t tableBytes = bpp == 24 ? 0 : (size_t(4) << bpp);
    const size_t srcRow = DibRowBytes(uint64_t(std::max<LONG>(h.biWidth, 0)), uint64_t(bpp));
    if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight <= 0 ||
        sizeof h + tableBytes + uint64_t(srcRow) * uint64_t(h.biHeight) > source.Size()) {
        SetError(kBadArgument);
        return nullptr;
    }
    const uint32_t width = uint32_t(h.biWidth), height = uint32_t(h.biHeight);
    const auto* table = reinterpret_cast<const RGBQUAD*>(source.Base() + sizeof h);
    const uint8_t* srcBits = source.Base() + sizeof h + tableBytes;

    // Any allocation or lock failure from here on leaves code 1.
    SetError(kNoMemory);
    const size_t n = bpp == 4 ? (width + 7) / 8 * 8 : (width + 3) / 4 * 4;
    const int channels = target == 1 ? 1 : 3;
    const size_t planeRow = DibRowBytes(width, 1);
    const size_t planeBytes = planeRow * height;
    NewDib channelBlock(3 * n);
    NewDib planeBlock(planeBytes * size_t(channels));
    NewDib intensityBlock(size_t(channels) * 2 * (n + 20) * sizeof(uint16_t));
    if (!channelBlock.Lock() || !planeBlock.Lock() || !intensityBlock.Lock()) return nullptr;

    ChannelRows rows{std::vector<uint8_t>(n), std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
    auto fill = [&](uint32_t y) {
        const uint8_t* src = srcBits + size_t(y) * srcRow;
        if (bpp == 24)
            SplitBgrRow(src, width, rows);
        else
            LookupPaletteRow(src, width, bpp, table, rows);
        if (target == 1)
            for (uint32_t x = 0; x < width; ++x)
                rows.r[x] = uint8_t(std::min(255u, (rows.r[x] * 30u + rows.g[x] * 59u + rows.b[x] * 11u) / 100u));
    };
    const std::vector<uint8_t>* channel[3] = {&rows.r, &rows.g, &rows.b};
    auto* intensities = reinterpret_cast<uint16_t*>(intensityBlock.Base());
    auto current = [&](int c) { return intensities + size_t(c) * 2 * (n + 20); };
    auto next = [&](int c) { return current(c) + (n + 20); };
    auto plane = [&](int c) { return planeBlock.Base() + size_t(c) * planeBytes; };

    // The first row is preceded by a virtual copy of itself, whose leftovers flow into it.
    fill(0);
    for (int c = 0; c < channels; ++c) {
        WidenRow(*channel[c], current(c), n);
        WidenRow(*channel[c], next(c), n);
        DitherRowSharp(current(c), next(c), plane(c), width);
        std::memcpy(current(c), next(c), n * sizeof(uint16_t));
    }
    if (height > 1) fill(1);
    for (uint32_t y = 0; y < height; ++y) {
        for (int c = 0; c < channels; ++c) {
            if (y + 1 < height) WidenRow(*channel[c], next(c), n);
            uint8_t* out = plane(c) + size_t(y) * planeRow;
            std::memset(out, 0, planeRow);
            DitherRowSharp(current(c), next(c), out, width);
            std::memcpy(current(c), next(c), n * sizeof(uint16_t));
        }
        if (y + 2 < height) fill(y + 2);
    }

    const size_t outRow = DibRowBytes(width, uint64_t(target));
    const size_t imageBytes = outRow * height;
    const size_t colours = size_t(1) << target;
    NewDib result(sizeof h + 4 * colours + imageBytes);
    if (!result.Lock()) return nullptr;
    BITMAPINFOHEADER out{};  // InitDitherHeader
    out.biSize = sizeof out;
    out.biWidth = h.biWidth;
    out.biHeight = h.biHeight;
    out.biPlanes = 1;
    out.biBitCount = WORD(target);
    out.biCompression = BI_RGB;
    out.biSizeImage = DWORD(imageBytes);
    out.biXPelsPerMeter = h.biXPelsPerMeter;
    out.biYPelsPerMeter = h.biYPelsPerMeter;
    out.biClrUsed = DWORD(colours);
    std::memcpy(result.Base(), &out, sizeof out);
    auto* outTable = reinterpret_cast<RGBQUAD*>(result.Base() + sizeof out);
    uint8_t* outBits = result.Base() + sizeof out + 4 * colours;
    if (target == 1) {
        outTable[0] = RGBQUAD{0, 0, 0, 0};
        outTable[1] = RGBQUAD{255, 255, 255, 0};
        for (uint32_t y = 0; y < height; ++y) std::memcpy(outBits + y * outRow, plane(0) + y * planeRow, outRow);
    } else {
        // Index 2k and 2k + 1 share a colour (blue, green, red bits of k); the odd one has reserved 255.
        for (int i = 0; i < 16; ++i) {
            int k = i >> 1;
            outTable[i] = RGBQUAD{BYTE((k & 1) ? 255 : 0), BYTE((k & 2) ? 255 : 0), BYTE((k & 4) ? 255 : 0),
                                  BYTE((i & 1) ? 255 : 0)};
        }
        // PackRgbPlanes: one byte of each plane gives eight pixels, two per output byte, 8 R + 4 G + 2 B.
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* pr = plane(0) + y * planeRow;
            const uint8_t* pg = plane(1) + y * planeRow;
            const uint8_t* pb = plane(2) + y * planeRow;
            uint8_t* o = outBits + y * outRow;
            for (uint32_t g = 0; g < (width + 7) / 8; ++g) {
                for (int k = 0; k < 8; ++k) {
                    int bit = 7 - k;
                    uint8_t v = uint8_t((((pr[g] >> bit) & 1) << 3) | (((pg[g] >> bit) & 1) << 2) | (((pb[g] >> bit) & 1) << 1));
                    o[g * 4 + k / 2] |= (k & 1) ? v : uint8_t(v << 4);
                }
            }
        }
    }
    SetError(kNoError);
    return result.Release();
}
