// Shared innards of the GDI layer: object records, the screen, pixel access, fault checks.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include "platform/gdi/testing.h"
#include "platform/gdi/types.h"

namespace kx::gdi {

// Tags at the start of every record, so a handle of the wrong kind is recognised.
constexpr uint32_t kGlobalTag = 0x4B58474D;  // "KXGM"
constexpr uint32_t kObjectTag = 0x4B58474F;  // "KXGO"
constexpr uint32_t kDcTag = 0x4B584443;      // "KXDC"

struct GlobalBlock {
    uint32_t tag = kGlobalTag;
    size_t size = 0;
    uint8_t* data = nullptr;  // calloc'ed; nullptr for a discarded (size 0) block
    int locks = 0;
};

enum class ObjectKind : uint32_t { Bitmap = 1, Palette = 2 };

struct GdiObject {
    uint32_t tag = kObjectTag;
    ObjectKind kind = ObjectKind::Bitmap;
    // Bitmap: top-down rows of rowBytes (16-bit multiples).
    int width = 0;
    int height = 0;
    int bitsPerPixel = 1;
    size_t rowBytes = 0;
    std::vector<uint8_t> bits;
    DeviceContext* selectedIn = nullptr;
    bool stock = false;  // the 1 x 1 bitmap a memory context starts with
    // Palette.
    std::vector<PALETTEENTRY> entries;
};

struct DeviceContext {
    uint32_t tag = kDcTag;
    bool memory = false;
    GdiObject* bitmap = nullptr;  // memory contexts: the selected bitmap (the stock one at first)
    GdiObject* stockBitmap = nullptr;
    GdiObject* palette = nullptr;
    COLORREF background = RGB(255, 255, 255);
    COLORREF text = RGB(0, 0, 0);
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The screen: its depth and system palette (256 entries; 16 meaningful on a 4-bit screen).
struct Screen {
    std::mutex mu;
    int bitsPerPixel = 24;
    std::array<Rgb, 256> systemPalette{};
};
Screen& TheScreen();
std::array<Rgb, 256> SystemPaletteSnapshot();
int ScreenDepth();
bool ScreenHasPalette();  // 8 bits
const std::array<Rgb, 16>& StandardColours();

// Fault injection: true when this call must fail.
bool ShouldFail(testing::Fault kind);

extern std::atomic<long> g_liveGlobal;
extern std::atomic<long> g_liveObjects;
extern std::atomic<long> g_liveDcs;
extern std::atomic<long> g_waitShows;

GdiObject* AsBitmap(HGDIOBJ h);
GdiObject* AsPalette(HGDIOBJ h);
DeviceContext* AsDc(HDC h);
GdiObject* NewBitmap(int width, int height, int bitsPerPixel);  // nullptr on a bad format
void FreeObject(GdiObject* object);

// Pixel values in a row, bit 7 of the first byte being pixel 0. 16 and 32 bits little-endian;
// 24 bits: byte 0 | byte 1 << 8 | byte 2 << 16.
inline uint32_t ReadPixel(const uint8_t* row, uint32_t x, int bpp) {
    switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 8: return row[x];
    case 16: return uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8);
    case 24: return uint32_t(row[3 * x]) | (uint32_t(row[3 * x + 1]) << 8) | (uint32_t(row[3 * x + 2]) << 16);
    case 32:
        return uint32_t(row[4 * x]) | (uint32_t(row[4 * x + 1]) << 8) | (uint32_t(row[4 * x + 2]) << 16) |
               (uint32_t(row[4 * x + 3]) << 24);
    }
    return 0;
}
inline void WritePixel(uint8_t* row, uint32_t x, int bpp, uint32_t v) {
    switch (bpp) {
    case 1: {
        uint8_t mask = uint8_t(0x80u >> (x & 7));
        row[x >> 3] = (v & 1) ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
        return;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
        return;
    case 8: row[x] = uint8_t(v); return;
    case 16: row[2 * x] = uint8_t(v); row[2 * x + 1] = uint8_t(v >> 8); return;
    case 24: row[3 * x] = uint8_t(v); row[3 * x + 1] = uint8_t(v >> 8); row[3 * x + 2] = uint8_t(v >> 16); return;
    case 32:
        row[4 * x] = uint8_t(v); row[4 * x + 1] = uint8_t(v >> 8); row[4 * x + 2] = uint8_t(v >> 16);
        row[4 * x + 3] = uint8_t(v >> 24);
        return;
    }
}

// Colours of direct pixel values (16, 24, 32 bits) and back.
Rgb DirectColour(uint32_t v, int bpp);
uint32_t DirectPixel(Rgb c, int bpp);
// A bitmap pixel's colour, and the bitmap pixel for a colour (palette depths: nearest system colour).
Rgb BitmapPixelColour(uint32_t v, int bpp, const std::array<Rgb, 256>& system);
uint32_t BitmapPixelFor(Rgb c, int bpp, const std::array<Rgb, 256>& system);
// Index of the nearest of `count` colours (squared distance, first of equals).
uint32_t NearestIndex(const Rgb* colours, uint32_t count, Rgb c);

}  // namespace kx::gdi
