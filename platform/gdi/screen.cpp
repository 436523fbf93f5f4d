// The screen's format and system palette, fault injection, object counts and colour helpers.
#include <climits>
#include "platform/gdi/cursor.h"
#include "platform/gdi/internal.h"

namespace kx::gdi {

// Raised and lowered by the allocation and free functions, and read back by the testing counters
// to detect leaks.
std::atomic<long> g_liveGlobal{0};
std::atomic<long> g_liveObjects{0};
std::atomic<long> g_liveDcs{0};
std::atomic<long> g_waitShows{0};

namespace {

// Per kind: calls left before the first failure, and how many calls fail from there.
std::atomic<int> g_faults[int(testing::Fault::Count)];
// A counter of 0 is off. A value above 1 counts down on each call, and 1 means the current call
// fails.
std::atomic<int> g_faultTimes[int(testing::Fault::Count)];

// At 4 bits, the 16 standard colours repeat across all 256 entries. Any other depth gets the 3-3-2
// cube; for example, index 255 gives (252,252,255).
void FillDefaultPalette(Screen& s) {
    if (s.bitsPerPixel == 4) {
        for (int i = 0; i < 256; ++i) s.systemPalette[i] = StandardColours()[i & 15];
        return;
    }
    // The 3-3-2 colour cube of 8-bit colour tables; index 0 is black and index 255 the brightest.
    for (int i = 0; i < 256; ++i)
        s.systemPalette[i] = Rgb{uint8_t((i / 32) * 36), uint8_t(((i / 4) % 8) * 36), uint8_t((i % 4) * 85)};
}

// Runs once, through the static reference in TheScreen, so the palette is filled before its first
// use.
Screen& MakeScreen() {
    static Screen screen;
    FillDefaultPalette(screen);
    return screen;
}

}  // namespace

Screen& TheScreen() {
    static Screen& screen = MakeScreen();
    return screen;
}

std::array<Rgb, 256> SystemPaletteSnapshot() {
    Screen& s = TheScreen();
    std::lock_guard lock(s.mu);
    return s.systemPalette;
}

int ScreenDepth() {
    Screen& s = TheScreen();
    std::lock_guard lock(s.mu);
    return s.bitsPerPixel;
}

bool ScreenHasPalette() { return ScreenDepth() == 8; }

const std::array<Rgb, 16>& StandardColours() {
    static const std::array<Rgb, 16> colours{{
        {0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}, {0, 0, 128}, {128, 0, 128}, {0, 128, 128},
        {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255},
        {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    }};
    return colours;
}

// After FailNth(kind, 3, 2), calls 1 and 2 count 3 down to 1 and succeed. Call 3 fails and takes
// times from 2 to 1. Call 4 fails and turns the counter off, so call 5 succeeds. The
// compare-exchange loop makes concurrent callers each use up one count.
bool ShouldFail(testing::Fault kind) {
    std::atomic<int>& counter = g_faults[int(kind)];
    int n = counter.load();
    while (n > 1) {
        if (counter.compare_exchange_weak(n, n - 1)) return false;
    }
    if (n != 1) return false;
    std::atomic<int>& times = g_faultTimes[int(kind)];
    if (times.fetch_sub(1) <= 1) counter = 0;
    return true;
}

// Five-bit fields are widened by repeating their top bits: 31 becomes 255 and 16 becomes 132.
Rgb DirectColour(uint32_t v, int bpp) {
    if (bpp == 16) {
        auto expand = [](uint32_t five) { return uint8_t((five << 3) | (five >> 2)); };
        return Rgb{expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31)};
    }
    return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Blue goes in the low byte, so a 24- or 32-bit pixel lies in memory as blue, green, red.
uint32_t DirectPixel(Rgb c, int bpp) {
    if (bpp == 16) return (uint32_t(c.r >> 3) << 10) | (uint32_t(c.g >> 3) << 5) | uint32_t(c.b >> 3);
    return uint32_t(c.b) | (uint32_t(c.g) << 8) | (uint32_t(c.r) << 16);
}

// A count of 0 returns 0. The strict comparison keeps the first of equally near entries, and an
// exact match ends the search.
uint32_t NearestIndex(const Rgb* colours, uint32_t count, Rgb c) {
    uint32_t best = 0;
    int bestDistance = INT_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        int dr = int(colours[i].r) - c.r, dg = int(colours[i].g) - c.g, db = int(colours[i].b) - c.b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

// Palette indices are masked, so any value stays inside the array.
Rgb BitmapPixelColour(uint32_t v, int bpp, const std::array<Rgb, 256>& system) {
    switch (bpp) {
    case 1: return v ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    case 4: return system[v & 15];
    case 8: return system[v & 255];
    default: return DirectColour(v, bpp);
    }
}

uint32_t BitmapPixelFor(Rgb c, int bpp, const std::array<Rgb, 256>& system) {
    switch (bpp) {
    // Nearer to white than to black: r + g + b above half of 3 x 255.
    case 1: return (int(c.r) + c.g + c.b) > 382 ? 1u : 0u;
    // A 4-bit bitmap looks only at the first 16 system entries.
    case 4: return NearestIndex(system.data(), 16, c);
    case 8: return NearestIndex(system.data(), 256, c);
    default: return DirectPixel(c, bpp);
    }
}

namespace testing {

void ResetCursor();

// Also refills the default palette, which discards any palette realized before.
void SetScreenFormat(int bitsPerPixel) {
    Screen& s = TheScreen();
    std::lock_guard lock(s.mu);
    s.bitsPerPixel = bitsPerPixel;
    FillDefaultPalette(s);
}

int ScreenBitsPerPixel() { return ScreenDepth(); }

void Reset() {
    SetScreenFormat(24);
    ClearFaults();
    ResetCursor();
}

// A `times` below 1 counts as 1. An `nth` of 1 makes the very next call fail.
void FailNth(Fault kind, int nth, int times) {
    g_faultTimes[int(kind)] = times < 1 ? 1 : times;
    g_faults[int(kind)] = nth;
}

// Only the counters are zeroed; FailNth always writes `times` again.
void ClearFaults() {
    for (auto& f : g_faults) f = 0;
}

long LiveGlobalBlocks() { return g_liveGlobal; }
long LiveGdiObjects() { return g_liveObjects; }
long LiveDeviceContexts() { return g_liveDcs; }
long WaitCursorShows() { return g_waitShows; }

}  // namespace testing
}  // namespace kx::gdi
