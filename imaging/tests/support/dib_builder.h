// Test helpers: building packed DIBs in global memory, reading them back, BMP files and the
// ImageMagick oracle.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "platform/gdi/gdi.h"

namespace grellow::test {

using namespace kx::gdi;

struct DibSpec {
    DibSpec(int w, int h, int depth, std::vector<RGBQUAD> colours = {}, LONG xRes = 0, LONG yRes = 0)
        : width(w), height(h), bpp(depth), table(std::move(colours)), xPelsPerMeter(xRes), yPelsPerMeter(yRes) {}
    int width = 0;
    int height = 0;
    int bpp = 1;
    std::vector<RGBQUAD> table;  // written as is; colours used = its size
    LONG xPelsPerMeter = 0;
    LONG yPelsPerMeter = 0;
    DWORD clrUsed = 0xFFFFFFFF;  // 0xFFFFFFFF: the table's size
    DWORD clrImportant = 0;
};

// A DIB whose pixel (x, row) is value(x, row) (row 0 = first row in memory), padding bits zero.
HGLOBAL MakeDib(const DibSpec& spec, const std::function<uint32_t(int x, int row)>& value);
// A packed DIB from raw bytes.
HGLOBAL DibFromBytes(const std::vector<uint8_t>& bytes);
// The bytes of a global block.
std::vector<uint8_t> BlockBytes(HGLOBAL block);
// Pixel value of a DIB (40-byte header) at column x of memory row `row`.
uint32_t DibPixel(HGLOBAL dib, int x, int row);
BITMAPINFOHEADER DibHeader(HGLOBAL dib);
// Table colours used by the tests.
std::vector<RGBQUAD> BlackWhite();
std::vector<RGBQUAD> Greys(int count);        // evenly spaced, entry count-1-i the negative of entry i
std::vector<RGBQUAD> DistinctColours(int count);
// Deterministic pseudo-random pixel values for a depth.
std::function<uint32_t(int, int)> Noise(int bpp, uint32_t seed);

// Writes a DIB as a .bmp file.
void WriteBmp(const std::string& path, HGLOBAL dib);

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // top-down
    bool operator==(const Decoded&) const = default;
};
// ImageMagick's reading of a file after optional operators (e.g. "-rotate 90"); width 0 when it failed.
Decoded MagickDecode(const std::string& path, const std::string& operators = "");
std::string ConvertTool();
// A fresh temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A bitmap holding a DIB's pixel values as they are (rows flipped to top-down, padded to 16 bits).
HBITMAP RawBitmapFromDib(HGLOBAL dib);
// A DIB of a bitmap's raw pixel values with a given colour table (rows flipped back to bottom-up).
HGLOBAL RawDibFromBitmap(HBITMAP bitmap, const std::vector<RGBQUAD>& table);

}  // namespace grellow::test
