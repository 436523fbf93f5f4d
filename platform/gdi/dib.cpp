// DIB headers and the bit transfer between bitmaps and DIB rows.
#include "platform/gdi/dib.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include "platform/gdi/internal.h"
#include "platform/gdi/objects.h"

namespace kx::gdi {

namespace {

bool ValidDepth(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// Largest image the layer describes; beyond it a header is taken as malformed.
constexpr uint64_t kLargestImage = uint64_t(1) << 40;

// Builds the palette of an indexed DIB from the table after its header; depths above 8 get an
// empty palette. Entries are capped at 2^bpp, so a 4-bpp header with 20 colours reads 16. At least
// one entry is kept even when colourCount is 0.
std::vector<Rgb> TableColours(const void* info, const DibFormat& f) {
    std::vector<Rgb> colours;
    if (f.bitsPerPixel > 8) return colours;
    uint32_t n = std::min<uint32_t>(f.colourCount, 1u << f.bitsPerPixel);
    colours.resize(std::max<uint32_t>(n, 1));  // an index past the table reads as black
    for (uint32_t i = 0; i < n; ++i) {
        RGBQUAD q = DibTableColour(info, f, i);
        colours[i] = Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
    return colours;
}

// Maps packed pixels of one depth through a value table: whole bytes by a byte table, the rest pixel by pixel.
class PackedMapper {
public:
    // For each of the 256 byte values, precomputes the byte produced when every packed pixel in it
    // goes through lut. At 1 bpp that is eight pixels per byte. Only depths of 8 or less give
    // pixels per byte, and lut must hold 2^bpp entries.
    PackedMapper(int bpp, const std::vector<uint32_t>& lut) : bpp_(bpp), lut_(lut) {
        int perByte = 8 / bpp;
        for (int b = 0; b < 256; ++b) {
            // Four bytes so the generic pixel access stays in bounds for any depth it could name.
            uint8_t in[4] = {uint8_t(b), 0, 0, 0}, out[4] = {0, 0, 0, 0};
            for (int k = 0; k < perByte; ++k) WritePixel(out, uint32_t(k), bpp, lut[ReadPixel(in, uint32_t(k), bpp)]);
            byteLut_[b] = out[0];
        }
    }
    void Row(const uint8_t* in, uint8_t* out, uint32_t width) const {
        // Only whole bytes go through the byte table, and the pixels left over are mapped one at a
        // time. Example: width 13 at 4 bpp gives 6 whole bytes covering pixels 0 to 11, and pixel
        // 12 is done alone. Bits past width in the last byte are left as they were.
        size_t whole = size_t(width) * bpp_ / 8;
        for (size_t i = 0; i < whole; ++i) out[i] = byteLut_[in[i]];
        for (uint32_t x = uint32_t(whole * 8 / bpp_); x < width; ++x) WritePixel(out, x, bpp_, lut_[ReadPixel(in, x, bpp_)]);
    }

private:
    int bpp_;
    // A copy, so the mapper does not depend on the caller's vector.
    std::vector<uint32_t> lut_;
    uint8_t byteLut_[256];
};

// Row index within the bits buffer for scan line s (0 = bottom), or -1 when out of range.
long MemoryRow(const DibFormat& f, UINT start, UINT s) {
    // A bottom-up buffer starts at scan line start, so s maps to row s - start. A top-down buffer
    // starts at the top (callers require start 0): with height 10, s = 0 maps to row 9.
    if (s >= f.height) return -1;
    return f.topDown ? long(f.height - 1 - s) : long(s - start);
}

}  // namespace

// Parses a core header (with 3-byte table entries) or a 40-, 108- or 124-byte info header (with
// 4-byte entries). A negative height means top-down. It rejects a negative width, an INT32_MIN
// height (which cannot be negated), zero planes, an unsupported depth, more than 65536 colours, or
// an image over 2^40 bytes. out is written only on success.
bool ReadDibFormat(const void* info, size_t available, DibFormat& out) {
    if (info == nullptr || available < 4) return false;
    DibFormat f;
    // The first four bytes give the header size; memcpy avoids unaligned access.
    std::memcpy(&f.headerSize, info, 4);
    if (f.headerSize == sizeof(BITMAPCOREHEADER)) {
        if (available < sizeof(BITMAPCOREHEADER)) return false;
        BITMAPCOREHEADER h;
        std::memcpy(&h, info, sizeof h);
        f.width = h.bcWidth;
        f.height = h.bcHeight;
        f.planes = h.bcPlanes;
        f.bitsPerPixel = h.bcBitCount;
        f.compression = BI_RGB;
        f.colourCount = f.bitsPerPixel <= 8 ? (1u << f.bitsPerPixel) : 0;
        f.tableEntrySize = 3;
    } else if (f.headerSize == 40 || f.headerSize == 108 || f.headerSize == 124) {
        if (available < f.headerSize) return false;
        BITMAPINFOHEADER h;
        // Only the BITMAPINFOHEADER part is read, even for longer headers; the table still starts
        // after headerSize.
        std::memcpy(&h, info, sizeof h);
        if (h.biWidth < 0 || h.biHeight == INT32_MIN) return false;
        f.width = uint32_t(h.biWidth);
        f.topDown = h.biHeight < 0;
        f.height = uint32_t(f.topDown ? -h.biHeight : h.biHeight);
        f.planes = h.biPlanes;
        f.bitsPerPixel = h.biBitCount;
        f.compression = h.biCompression;
        // A nonzero biClrUsed is taken as is and bounded below. Zero means a full table for depths
        // of 8 or less.
        if (h.biClrUsed != 0)
            f.colourCount = h.biClrUsed;
        else
            f.colourCount = (h.biBitCount <= 8 && ValidDepth(h.biBitCount)) ? (1u << h.biBitCount) : 0;
        f.tableEntrySize = 4;
    } else {
        return false;
    }
    if (f.planes == 0 || !ValidDepth(f.bitsPerPixel)) return false;
    if (f.colourCount > 65536 || f.headerAndTable() > available) return false;
    f.rowBytes = DibRowBytes(f.width, f.bitsPerPixel);
    // rowBytes * height is computed in 64 bits before the 2^40 bound, so it cannot wrap first.
    if (uint64_t(f.rowBytes) * f.height > kLargestImage) return false;
    f.imageBytes = f.rowBytes * f.height;
    out = f;
    return true;
}

RGBQUAD DibTableColour(const void* info, const DibFormat& f, uint32_t i) {
    RGBQUAD q{0, 0, 0, 0};
    // An index past the table gives an all-zero quad. A 3-byte core entry leaves rgbReserved at 0.
    if (i >= f.colourCount) return q;
    const uint8_t* entry = static_cast<const uint8_t*>(info) + f.headerSize + size_t(i) * f.tableEntrySize;
    std::memcpy(&q, entry, f.tableEntrySize == 4 ? 4 : 3);
    return q;
}

namespace {

// Converts rows between two depths, either way between a bitmap and a DIB: indexed sources through a
// table built once (bytes mapped whole when the depths match), direct colours memoised per value.
class RowConverter {
public:
    RowConverter(int from, int to, const std::function<Rgb(uint32_t)>& colourOfIndex,
                 std::function<uint32_t(Rgb)> pixelFor)
        : from_(from), to_(to), pixelFor_(std::move(pixelFor)) {
        // colourOfIndex is used only here: an indexed source gets a table of 2^from pixel values,
        // and the byte-wide mapper is added only when both depths match. pixelFor is kept for
        // direct sources.
        if (from <= 8) {
            lut_.resize(size_t(1) << from);
            for (uint32_t v = 0; v < lut_.size(); ++v) lut_[v] = pixelFor_(colourOfIndex(v));
            if (from == to) packed_ = std::make_unique<PackedMapper>(from, lut_);
        }
    }

    void Row(const uint8_t* src, uint8_t* dst, uint32_t width) {
        if (packed_) {
            packed_->Row(src, dst, width);
        } else if (from_ == to_) {
            // Equal direct depths copy raw bytes: 24 bpp at width 5 copies 15 bytes, with no
            // colour conversion.
            std::memcpy(dst, src, size_t(width) * (from_ / 8));
        } else if (from_ <= 8) {
            for (uint32_t x = 0; x < width; ++x) WritePixel(dst, x, to_, lut_[ReadPixel(src, x, from_)]);
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t v = ReadPixel(src, x, from_);
                auto it = cache_.find(v);
                // The cache lasts for the converter's lifetime, so repeated values across all rows
                // of one transfer are converted once.
                if (it == cache_.end()) it = cache_.emplace(v, pixelFor_(DirectColour(v, from_))).first;
                WritePixel(dst, x, to_, it->second);
            }
        }
    }

private:
    int from_, to_;
    std::function<uint32_t(Rgb)> pixelFor_;
    std::vector<uint32_t> lut_;
    std::unique_ptr<PackedMapper> packed_;
    std::unordered_map<uint32_t, uint32_t> cache_;
};

}  // namespace

// Copies scan lines start to start + lines of the bitmap into bits, in the layout info describes,
// and returns how many were copied. It rejects compressed formats and a top-down buffer with a
// nonzero start. info is read with no length bound. Each row takes the narrower of the two widths.
int GetDIBits(HDC h, HBITMAP hb, UINT start, UINT lines, void* bits, const BITMAPINFO* info, UINT) {
    DibFormat f;
    GdiObject* bitmap = AsBitmap(hb);
    if (AsDc(h) == nullptr || bitmap == nullptr || bits == nullptr || !ReadDibFormat(info, SIZE_MAX, f) ||
        f.compression != BI_RGB || (f.topDown && start != 0) || ShouldFail(testing::Fault::GetDIBits))
        return 0;
    const auto system = SystemPaletteSnapshot();
    const int from = bitmap->bitsPerPixel, to = f.bitsPerPixel;
    const uint32_t width = std::min<uint32_t>(f.width, uint32_t(bitmap->width));
    const std::vector<Rgb> table = TableColours(info, f);
    // An indexed DIB gets the nearest entry of its own table; a direct DIB gets the colour packed
    // at its depth.
    auto toDib = [&](Rgb c) { return to <= 8 ? NearestIndex(table.data(), uint32_t(table.size()), c) : DirectPixel(c, to); };
    RowConverter convert(from, to, [&](uint32_t v) { return BitmapPixelColour(v, from, system); }, toDib);

    int copied = 0;
    // The loop stops at the bitmap's height, or once MemoryRow finds the scan line past the DIB's
    // height.
    for (UINT s = start; s < start + lines && s < UINT(bitmap->height); ++s) {
        long m = MemoryRow(f, start, s);
        if (m < 0) break;
        // Bitmap memory holds the top row first, so scan line s (0 = bottom) is row height - 1 -
        // s: with height 10, s = 0 is row 9.
        const uint8_t* src = bitmap->bits.data() + size_t(bitmap->height - 1 - s) * bitmap->rowBytes;
        uint8_t* dst = static_cast<uint8_t*>(bits) + size_t(m) * f.rowBytes;
        // The row is zeroed first, so padding and any pixels past the copied width read 0.
        std::memset(dst, 0, f.rowBytes);
        convert.Row(src, dst, width);
        ++copied;
    }
    return copied;
}

// The reverse of GetDIBits: DIB rows are written into the bitmap. h is not used, no fault is
// injected, and the bitmap bytes past the copied width are left as they were.
int SetDIBits(HDC h, HBITMAP hb, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT) {
    DibFormat f;
    GdiObject* bitmap = AsBitmap(hb);
    if (bitmap == nullptr || bits == nullptr || !ReadDibFormat(info, SIZE_MAX, f) || f.compression != BI_RGB ||
        (f.topDown && start != 0))
        return 0;
    (void)h;
    const auto system = SystemPaletteSnapshot();
    const int from = f.bitsPerPixel, to = bitmap->bitsPerPixel;
    const uint32_t width = std::min<uint32_t>(f.width, uint32_t(bitmap->width));
    const std::vector<Rgb> table = TableColours(info, f);
    auto toBitmap = [&](Rgb c) { return BitmapPixelFor(c, to, system); };
    // A source index past the table becomes the default Rgb.
    RowConverter convert(from, to, [&](uint32_t v) { return v < table.size() ? table[v] : Rgb{}; }, toBitmap);

    int written = 0;
    for (UINT s = start; s < start + lines && s < UINT(bitmap->height); ++s) {
        long m = MemoryRow(f, start, s);
        if (m < 0) break;
        const uint8_t* src = static_cast<const uint8_t*>(bits) + size_t(m) * f.rowBytes;
        uint8_t* dst = bitmap->bits.data() + size_t(bitmap->height - 1 - s) * bitmap->rowBytes;
        convert.Row(src, dst, width);
        ++written;
    }
    return written;
}

// Reads only the header (no table is needed) and requires nonzero dimensions that fit an int. It
// then makes a bitmap compatible with h. Pixels are loaded only with CBM_INIT and both bits and
// info given; the SetDIBits result is not checked, so the bitmap is returned even if that copy
// fails.
HBITMAP CreateDIBitmap(HDC h, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info, UINT usage) {
    DibFormat f;
    if (AsDc(h) == nullptr || header == nullptr || !ReadDibFormat(header, SIZE_MAX, f) || f.compression != BI_RGB ||
        f.width == 0 || f.height == 0 || f.width > INT32_MAX || f.height > INT32_MAX)
        return nullptr;
    HBITMAP bitmap = CreateCompatibleBitmap(h, int(f.width), int(f.height));
    if (bitmap == nullptr) return nullptr;
    if ((init & CBM_INIT) && bits != nullptr && info != nullptr) SetDIBits(h, bitmap, 0, f.height, bits, info, usage);
    return bitmap;
}

}  // namespace kx::gdi
