/*
 * Builds DIBs as moveable global blocks from a DibSpec and a per-pixel value function, then reads
 * back their bytes, header and pixels. It also converts DIBs to and from device bitmaps, whose
 * rows are top-down and 16-bit aligned. Put and Get pack 1 to 32 bits per pixel at the
 * 32-bit-aligned row offsets RowBytes gives. WriteBmp and MagickDecode hand a DIB to ImageMagick's
 * convert and return its decoded RGB bytes, while TempFolder owns a scratch directory removed on
 * destruction. DibPixel, WriteBmp and RawBitmapFromDib assume a 40-byte header, then the colour
 * table, then bottom-up rows.
 */
#include "dib_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace grellow::test {

namespace {
// Bits per row rounded up to a whole 32-bit word: 51 pixels at 4 bits is 204 bits, and ((204 + 31)
// / 32) * 4 = 28 bytes.
size_t RowBytes(int width, int bpp) { return size_t(((width * bpp + 31) / 32) * 4); }

// ORs into 1- and 4-bit rows, so the row must start zeroed. Pixel 0 is the high bit or high nibble
// of its byte, and wider values go in low byte first. Any other depth writes nothing.
void Put(uint8_t* row, int x, int bpp, uint32_t v) {
    switch (bpp) {
    case 1: if (v & 1) row[x / 8] |= uint8_t(0x80 >> (x % 8)); break;
    case 4: row[x / 2] |= (x % 2) ? uint8_t(v & 15) : uint8_t((v & 15) << 4); break;
    case 8: row[x] = uint8_t(v); break;
    case 16: row[2 * x] = uint8_t(v); row[2 * x + 1] = uint8_t(v >> 8); break;
    case 24: for (int k = 0; k < 3; ++k) row[3 * x + k] = uint8_t(v >> (8 * k)); break;
    case 32: for (int k = 0; k < 4; ++k) row[4 * x + k] = uint8_t(v >> (8 * k)); break;
    }
}
// Reverses Put: x = 3 at 4 bits is the low nibble of byte 1, and unknown depths read as 0.
uint32_t Get(const uint8_t* row, int x, int bpp) {
    switch (bpp) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (x % 2) ? row[x / 2] & 15 : row[x / 2] >> 4;
    case 8: return row[x];
    case 16: return row[2 * x] | (row[2 * x + 1] << 8);
    case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (uint32_t(row[3 * x + 2]) << 16);
    case 32: return row[4 * x] | (row[4 * x + 1] << 8) | (uint32_t(row[4 * x + 2]) << 16) | (uint32_t(row[4 * x + 3]) << 24);
    }
    return 0;
}
}  // namespace

// value(x, y) is called for memory row y, the bottom row first in a positive-height DIB. The
// zeroed buffer lets Put OR bits in, and the zero-initialised header leaves compression at BI_RGB.
HGLOBAL MakeDib(const DibSpec& s, const std::function<uint32_t(int, int)>& value) {
    const size_t row = RowBytes(s.width, s.bpp);
    const size_t table = s.table.size() * 4;
    const size_t bytes = 40 + table + row * size_t(s.height);
    std::vector<uint8_t> data(bytes, 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = s.width;
    h.biHeight = s.height;
    h.biPlanes = 1;
    h.biBitCount = WORD(s.bpp);
    h.biSizeImage = DWORD(row * size_t(s.height));
    h.biXPelsPerMeter = s.xPelsPerMeter;
    h.biYPelsPerMeter = s.yPelsPerMeter;
    // 0xFFFFFFFF in the spec means the table's entry count; any other value, 0 included, is
    // written as given.
    h.biClrUsed = s.clrUsed == 0xFFFFFFFF ? DWORD(s.table.size()) : s.clrUsed;
    h.biClrImportant = s.clrImportant;
    std::memcpy(data.data(), &h, 40);
    if (table) std::memcpy(data.data() + 40, s.table.data(), table);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) Put(data.data() + 40 + table + size_t(y) * row, x, s.bpp, value(x, y));
    return DibFromBytes(data);
}

// GHND gives a moveable zero-filled block. An empty vector yields a zero-size block that is never
// locked.
HGLOBAL DibFromBytes(const std::vector<uint8_t>& bytes) {
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    if (h == nullptr) return nullptr;
    if (!bytes.empty()) {
        void* p = GlobalLock(h);
        std::memcpy(p, bytes.data(), bytes.size());
        GlobalUnlock(h);
    }
    return h;
}

// Copies the whole block as GlobalSize reports it, which can exceed the DIB inside. A zero-size
// block returns empty without a lock.
std::vector<uint8_t> BlockBytes(HGLOBAL block) {
    std::vector<uint8_t> out(GlobalSize(block));
    if (out.empty()) return out;
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    std::memcpy(out.data(), p, out.size());
    GlobalUnlock(block);
    return out;
}

BITMAPINFOHEADER DibHeader(HGLOBAL dib) {
    BITMAPINFOHEADER h{};
    auto bytes = BlockBytes(dib);
    // A block shorter than 40 bytes yields an all-zero header.
    if (bytes.size() >= 40) std::memcpy(&h, bytes.data(), 40);
    return h;
}

uint32_t DibPixel(HGLOBAL dib, int x, int row) {
    auto bytes = BlockBytes(dib);
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes.data(), 40);
    // biClrUsed when set, else 2^bpp entries up to 8 bits and none above; row counts memory rows
    // from the start of the bits.
    uint32_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
    const uint8_t* bits = bytes.data() + 40 + colours * 4 + RowBytes(h.biWidth, h.biBitCount) * size_t(row);
    return Get(bits, x, h.biBitCount);
}

std::vector<RGBQUAD> BlackWhite() { return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}}; }

// Evenly spaced greys, i * 255 / (count - 1): count 16 gives steps of 17, so entry 15 - i is 255
// minus entry i.
std::vector<RGBQUAD> Greys(int count) {
    std::vector<RGBQUAD> t;
    for (int i = 0; i < count; ++i) {
        BYTE v = BYTE(i * 255 / (count - 1));
        t.push_back(RGBQUAD{v, v, v, 0});
    }
    return t;
}

std::vector<RGBQUAD> DistinctColours(int count) {
    std::vector<RGBQUAD> t;
    // BYTE casts wrap; green alone (255 - i) keeps all 256 entries distinct.
    for (int i = 0; i < count; ++i) t.push_back(RGBQUAD{BYTE(i * 37 + 11), BYTE(255 - i), BYTE(i * 7 + 3), 0});
    return t;
}

// A deterministic mix of x, y and seed, masked to the low bpp bits, so every value fits the depth
// and a seed always repeats its image.
std::function<uint32_t(int, int)> Noise(int bpp, uint32_t seed) {
    return [bpp, seed](int x, int y) {
        uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ seed * 97u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        v ^= v >> 15;
        return bpp >= 32 ? v : (v & ((1u << bpp) - 1));
    };
}

// Writes a 14-byte "BM" file header, then only the DIB's own bytes, dropping any surplus at the
// end of the block. bfOffBits points past header and table to the rows.
void WriteBmp(const std::string& path, HGLOBAL dib) {
    auto bytes = BlockBytes(dib);
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes.data(), 40);
    uint32_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
    size_t used = 40 + colours * 4 + RowBytes(h.biWidth, h.biBitCount) * size_t(h.biHeight);
    BITMAPFILEHEADER f{};
    f.bfType = 0x4D42;
    f.bfSize = DWORD(sizeof f + used);
    f.bfOffBits = DWORD(sizeof f + 40 + colours * 4);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&f), sizeof f);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(used));
}

// Returns the first executable of the two paths, or an empty string when neither is there.
std::string ConvertTool() {
    // The real ImageMagick, not a stand-in that may sit earlier on PATH.
    for (const char* p : {"/usr/bin/convert", "/usr/bin/convert-im6.q16"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// Runs convert on the file with the given operators and reads 8-bit binary PPM from its stdout,
// discarding stderr. On a failed launch, a wrong magic or short output it returns d as
// default-constructed.
Decoded MagickDecode(const std::string& path, const std::string& operators) {
    Decoded d;
    std::string cmd = ConvertTool() + " '" + path + "' " + operators + " -depth 8 ppm:- 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return d;
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    // P6 header: magic, width, height, maximum, each followed by white space.
    size_t pos = 0;
    auto token = [&]() {
        while (pos < out.size() && isspace(out[pos])) ++pos;
        size_t start = pos;
        while (pos < out.size() && !isspace(out[pos])) ++pos;
        return std::string(out.begin() + long(start), out.begin() + long(pos));
    };
    if (token() != "P6") return d;
    int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
    token();
    // Skips the single white-space byte after the maximum value, where the binary pixels begin.
    ++pos;
    // Output shorter than width x height x 3 bytes leaves d unfilled.
    if (out.size() < pos + size_t(w) * h * 3) return d;
    d.width = w;
    d.height = h;
    d.rgb.assign(out.begin() + long(pos), out.begin() + long(pos + size_t(w) * h * 3));
    return d;
}

// Uses KESTRIX_TEST_TMP as root when set, falling back to /tmp if mkdir fails. When mkdtemp fails
// it returns "/tmp" itself, which the destructor then leaves in place.
std::string MakeTempDir() {
    const char* base = std::getenv("KESTRIX_TEST_TMP");
    std::string root = base ? base : "/tmp";
    std::string cmd = "mkdir -p '" + root + "'";
    if (std::system(cmd.c_str()) != 0) root = "/tmp";
    std::string tmpl = root + "/imaging-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return "/tmp";
    return name.data();
}

TempFolder::TempFolder() : path_(MakeTempDir()) {}
TempFolder::~TempFolder() {
    std::error_code ignored;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

// Device bitmap rows run top-down and are 16-bit aligned, so DIB rows are copied in reverse and
// trimmed: 13 pixels at 1 bit take 4 bytes in the DIB but 2 in the bitmap. The colour table is not
// carried; RawDibFromBitmap takes one back.
HBITMAP RawBitmapFromDib(HGLOBAL dib) {
    BITMAPINFOHEADER h = DibHeader(dib);
    const size_t dibRow = RowBytes(h.biWidth, h.biBitCount);
    const size_t bmRow = size_t(((h.biWidth * h.biBitCount + 15) / 16) * 2);
    auto bytes = BlockBytes(dib);
    uint32_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
    const uint8_t* bits = bytes.data() + 40 + colours * 4;
    std::vector<uint8_t> raw(bmRow * size_t(h.biHeight));
    for (int y = 0; y < h.biHeight; ++y)
        std::memcpy(raw.data() + size_t(y) * bmRow, bits + size_t(h.biHeight - 1 - y) * dibRow, bmRow);
    return CreateBitmap(h.biWidth, h.biHeight, 1, h.biBitCount, raw.data());
}

// Reads bmWidthBytes x bmHeight raw bytes and turns top-down rows back into bottom-up memory rows.
// It then rebuilds a DIB with the given table and the spec's other fields at their defaults.
HGLOBAL RawDibFromBitmap(HBITMAP bitmap, const std::vector<RGBQUAD>& table) {
    BITMAP d;
    GetObject(bitmap, sizeof d, &d);
    std::vector<uint8_t> raw(size_t(d.bmWidthBytes) * size_t(d.bmHeight));
    GetBitmapBits(bitmap, LONG(raw.size()), raw.data());
    DibSpec spec{d.bmWidth, d.bmHeight, d.bmBitsPixel, table};
    return MakeDib(spec, [&](int x, int row) {
        return Get(raw.data() + size_t(d.bmHeight - 1 - row) * size_t(d.bmWidthBytes), x, d.bmBitsPixel);
    });
}

}  // namespace grellow::test
