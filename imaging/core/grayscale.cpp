// Black-and-white DIB to an 8-bit grey DIB: plain expansion, or 3 x 3 / 5 x 5 weighted smoothing.
#include <cstring>
#include "imaging/core/dib_access.h"
#include "imaging/core/error.h"

using namespace grellow;

namespace {

// Weights per kernel row (row 0 pairs with the output's own source row, row k with k rows below).
constexpr uint8_t kKernel3[3][3] = {{8, 31, 8}, {31, 99, 31}, {8, 31, 8}};
constexpr uint8_t kKernel5[5][5] = {
    {0, 3, 7, 3, 0}, {3, 16, 25, 16, 3}, {7, 25, 39, 25, 7}, {3, 16, 25, 16, 3}, {0, 3, 7, 3, 0}};

constexpr int kMargin = 4;  // virtual columns kept on each side of a row

// The source's bits count as white where they name the brighter colour: a set bit must mean white,
// so rows are inverted when colour 0 is the brighter one.
bool InvertPolarity(const uint8_t* dib) {
    const auto* t = reinterpret_cast<const RGBQUAD*>(dib + sizeof(BITMAPINFOHEADER));
    int bright0 = t[0].rgbRed + t[0].rgbGreen + t[0].rgbBlue;
    int bright1 = t[1].rgbRed + t[1].rgbGreen + t[1].rgbBlue;
    return bright0 > bright1;
}

// Mode 0: one byte per pixel, 255 for a set bit, over the whole output row (padding included).
void ExpandMonoRow(const uint8_t* src, size_t outBytes, uint8_t* out, bool invert) {
    for (size_t x = 0; x < outBytes; ++x) {
        uint8_t byte = invert ? uint8_t(~src[x >> 3]) : src[x >> 3];
        out[x] = (byte & (0x80 >> (x & 7))) ? 255 : 0;
    }
}

// A source row as 0/1 per column, with the virtual columns around it: before column 0 the first group of
// four repeats, after the last whole byte its low group of four repeats once.
void ExpandWithMargins(const uint8_t* src, uint32_t width, bool invert, uint8_t* out) {
    const uint32_t columns = ((width + 7) / 8) * 8;
    for (uint32_t c = 0; c < columns; ++c) {
        uint8_t byte = invert ? uint8_t(~src[c >> 3]) : src[c >> 3];
        out[kMargin + c] = (byte >> (7 - (c & 7))) & 1;
    }
    for (int k = 1; k <= kMargin; ++k) out[kMargin - k] = out[kMargin + ((4 - k % 4) % 4)];
    for (int k = 0; k < kMargin; ++k) out[kMargin + columns + k] = out[kMargin + columns - 4 + k];
}

}  // namespace

extern "C" GRELLOW_API HGLOBAL ConvertMonoDIBtoGrayscale(HGLOBAL dib, int mode) {
    ImageLastError = kNoError;
    if (dib == nullptr) {
        SetError(kBadArgument);
        return nullptr;
    }
    LockedDib source(dib);
    if (!source.Ok()) {
        SetError(kDibUnlockable);
        return nullptr;
    }
    if (source.Size() < sizeof(BITMAPINFOHEADER) || source.HeaderSize() != sizeof(BITMAPINFOHEADER)) {
        SetError(kBadArgument);
        return nullptr;
    }
    BITMAPINFOHEADER h;
    std::memcpy(&h, source.Base(), sizeof h);
    if (h.biBitCount != 1 || h.biPlanes != 1 || h.biCompression != BI_RGB) {
        SetError(kNotMonochrome);
        return nullptr;
    }
    if (h.biWidth == 0 || h.biHeight == 0) {
        SetError(kZeroSize);
        return nullptr;
    }
    if (mode < 0 || mode > 2) {
        SetError(kBadArgument);
        return nullptr;
    }
    // Top-down rows and a block shorter than its rows are refused like any other bad argument.
    const uint32_t width = uint32_t(h.biWidth), height = uint32_t(h.biHeight);
    const size_t srcRow = DibRowBytes(width, 1);
    const size_t pixelsAt = sizeof h + 2 * sizeof(RGBQUAD);
    if (h.biWidth < 0 || h.biHeight < 0 || pixelsAt + uint64_t(srcRow) * height > source.Size()) {
        SetError(kBadArgument);
        return nullptr;
    }
    if (mode == 2 && height < 4) mode = 0;
    if (mode == 2 && height < 6) mode = 1;

    const bool invert = InvertPolarity(source.Base());
    const uint8_t* srcBits = source.Base() + pixelsAt;
    const size_t outRow = DibRowBytes(width, 8);
    const size_t imageBytes = outRow * height;
    // Room for about five rows more, as the whole-group row writers of the original layout needed.
    NewDib result(sizeof h + 1024 + imageBytes + (((uint64_t(width) * 8 + 31) * 5) / 32) * 4);
    if (!result.Allocated()) {
        SetError(kNoMemory);
        return nullptr;
    }
    if (!result.Lock()) {
        SetError(kDibUnlockable);
        return nullptr;
    }
    BITMAPINFOHEADER out{};
    out.biSize = sizeof out;
    out.biWidth = h.biWidth;
    out.biHeight = h.biHeight;
    out.biPlanes = 1;
    out.biBitCount = 8;
    out.biCompression = BI_RGB;
    out.biSizeImage = DWORD(imageBytes);
    out.biXPelsPerMeter = h.biXPelsPerMeter;
    out.biYPelsPerMeter = h.biYPelsPerMeter;
    std::memcpy(result.Base(), &out, sizeof out);
    auto* grey = reinterpret_cast<RGBQUAD*>(result.Base() + sizeof out);
    for (int i = 0; i < 256; ++i) grey[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    uint8_t* outBits = result.Base() + sizeof out + 1024;

    if (mode == 0) {
        for (uint32_t y = 0; y < height; ++y) ExpandMonoRow(srcBits + y * srcRow, outRow, outBits + y * outRow, invert);
        return result.Release();
    }

    // Work rows: the expanded source rows of the kernel's reach, oldest last.
    const int reach = mode == 1 ? 3 : 5;
    const size_t span = ((width + 7) / 8) * 8 + 2 * kMargin;
    NewDib work(span * size_t(reach));
    if (!work.Allocated()) {
        SetError(kNoMemory);
        return nullptr;
    }
    if (!work.Lock()) {
        SetError(kDibUnlockable);
        return nullptr;
    }
    auto rowOf = [&](long s) { return work.Base() + size_t(s % reach) * span; };
    // Rows before row 0 count as row 0.
    ExpandWithMargins(srcBits, width, invert, rowOf(0));
    for (uint32_t y = 0; y < height; ++y) {
        if (y > 0) ExpandWithMargins(srcBits + y * srcRow, width, invert, rowOf(y));
        uint8_t* o = outBits + y * outRow;
        for (uint32_t x = 0; x < width; ++x) {
            unsigned sum = 0;
            for (int k = 0; k < reach; ++k) {
                long s = long(y) - k;
                const uint8_t* r = rowOf(s < 0 ? 0 : s) + kMargin + x;
                for (int j = 0; j < reach; ++j) {
                    int offset = j - reach / 2;
                    if (r[offset]) sum += mode == 1 ? kKernel3[k][j] : kKernel5[k][j];
                }
            }
            o[x] = uint8_t(sum);
        }
    }
    return result.Release();
}
