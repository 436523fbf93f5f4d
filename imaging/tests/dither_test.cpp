// Sharp dithering: the 2 x 2 window step and whole images worked out by hand, and every failure code.
#include <gtest/gtest.h>

#include <cstring>
#include "imaging/core/dither.h"
#include "imaging/grellow.h"
#include "platform/gdi/testing.h"
#include "support/dib_builder.h"

namespace grellow::test {
namespace {

// One call of DitherRowSharp, which rewrites both rows in place. In every case each row holds one
// entry more than width. The want fields give the rows after the call, and wantBits gives the
// packed output byte with pixel 0 in the top bit.
struct WindowCase {
    const char* what;
    std::vector<uint16_t> current, next;
    uint32_t width;
    std::vector<uint16_t> wantCurrent, wantNext;
    uint8_t wantBits;
};

TEST(DitherRowSharpTest, WindowsGiveTheBrightestFullIntensityFirst) {
    // The first case sums 255 × 4 = 1020. In the second, 300 − 255 = 45 lands on 80, the second
    // brightest value. In the all-100 case, 400 − 255 = 145 goes to next[0].
    const WindowCase cases[] = {
        {"sum 1020: all four 255", {255, 255}, {255, 255}, 1, {255, 255}, {255, 255}, 0x80},
        {"sum 300: brightest 255, next 45", {100, 50}, {80, 70}, 1, {255, 0}, {45, 0}, 0x80},
        {"all equal: lowest position first, higher position second", {100, 100}, {100, 100}, 1, {255, 0}, {145, 0}, 0x80},
        {"rest below 255 carries half to the right", {100, 0, 0}, {0, 0, 0}, 2, {100, 50, 0}, {0, 0, 0}, 0x00},
        {"equal maxima: the lower position wins", {200, 200, 0}, {0, 0, 0}, 2, {255, 145, 0}, {0, 0, 0}, 0x80},
        {"carry above 1020 is dropped", {200, 255, 255}, {0, 255, 255}, 2, {200, 255, 255}, {0, 255, 255}, 0x40},
    };
    for (const WindowCase& c : cases) {
        // The case is copied because the call modifies the rows it is given.
        auto cur = c.current, nxt = c.next;
        // Widths here are at most 2, so the output fits in one zeroed byte.
        uint8_t out = 0;
        DitherRowSharp(cur.data(), nxt.data(), &out, c.width);
        EXPECT_EQ(cur, c.wantCurrent) << c.what;
        EXPECT_EQ(nxt, c.wantNext) << c.what;
        EXPECT_EQ(out, c.wantBits) << c.what;
    }
}

// The GDI testing layer is reset before and after each test so injected faults do not leak between
// tests.
class DitherTest : public ::testing::Test {
protected:
    void SetUp() override { kx::gdi::testing::Reset(); }
    void TearDown() override { kx::gdi::testing::Reset(); }

    // Pixel data of a result (after header and table).
    static std::vector<uint8_t> Pixels(HGLOBAL dib) {
        // The header is copied out with memcpy rather than read through a cast. The table length
        // is taken from biClrUsed, which these results set to 2 or 16.
        auto bytes = BlockBytes(dib);
        BITMAPINFOHEADER h;
        std::memcpy(&h, bytes.data(), 40);
        return std::vector<uint8_t>(bytes.begin() + 40 + 4 * h.biClrUsed, bytes.end());
    }
};

TEST_F(DitherTest, GreyImageToOneBitWorkedByHand) {
    // Rows in memory order: (128, 64) then (0, 255). Row 0 against its virtual copy: window 128,64,128,64
    // (sum 384) leaves current 255,0 and next 129,0. Output row 0 from current 129,0 and next 0,255: window
    // 129,0,0,255 leaves 129 (clear, carry 64); window 0,0,255,0 plus 64 gives 0 at pixel 1 (clear). The last
    // row against itself: windows 0,255,0,255 and 255,0,255,0 leave 0 and 255: only pixel 1 is set.
    HGLOBAL source = MakeDib(DibSpec{2, 2, 8, Greys(256)}, [](int x, int row) {
        // The lambda is called with (x, row), so v is indexed as row, then x.
        static const uint32_t v[2][2] = {{128, 64}, {0, 255}};
        return v[row][x];
    });
    // A nonzero starting value shows that a successful dither stores 0.
    ImageLastError = 77;
    HGLOBAL result = DitherSharp(source, 1);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ImageLastError, 0u);
    BITMAPINFOHEADER h = DibHeader(result);
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_EQ(h.biClrUsed, 2u);
    // Each 1-bit row of 2 pixels pads to 4 bytes, and 2 rows give 8.
    EXPECT_EQ(h.biSizeImage, 8u);
    auto bytes = BlockBytes(result);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 48), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    // Only row 1 in memory order has a set bit: 0x40, pixel 1.
    EXPECT_EQ(Pixels(result), (std::vector<uint8_t>{0x00, 0, 0, 0, 0x40, 0, 0, 0}));
    GlobalFree(result);
    GlobalFree(source);
}

TEST_F(DitherTest, FourBitSourceLooksUpHighNibbleFirst) {
    // Standard colours: 15 white, 0 black; pixels white, black, white in one row.
    std::vector<RGBQUAD> table(16);
    // The other 15 entries are value-initialised to zero, which is black.
    table[15] = RGBQUAD{255, 255, 255, 0};
    HGLOBAL source = MakeDib(DibSpec{3, 1, 4, table}, [](int x, int) { return x == 1 ? 0u : 15u; });
    HGLOBAL result = DitherSharp(source, 1);
    ASSERT_NE(result, nullptr);
    // 0xA0 sets pixels 0 and 2, the white ones. Pixel 1 stays clear.
    EXPECT_EQ(Pixels(result), (std::vector<uint8_t>{0xA0, 0, 0, 0}));
    GlobalFree(result);
    GlobalFree(source);
}

TEST_F(DitherTest, EightColoursOneBitPerChannel) {
    std::vector<RGBQUAD> table(256);
    // RGBQUAD order is blue, green, red, so {255, 0, 255} is magenta.
    table[7] = RGBQUAD{255, 0, 255, 0};
    HGLOBAL source = MakeDib(DibSpec{1, 1, 8, table}, [](int, int) { return 7u; });
    // Target 4 gives 4 bits per pixel and a 16-entry table, covering 8 colours at one bit per
    // channel.
    HGLOBAL result = DitherSharp(source, 4);
    ASSERT_NE(result, nullptr);
    auto bytes = BlockBytes(result);
    BITMAPINFOHEADER h = DibHeader(result);
    EXPECT_EQ(h.biBitCount, 4);
    EXPECT_EQ(h.biClrUsed, 16u);
    // Table: index 2k and 2k + 1 share colour k (bits blue 1, green 2, red 4); odd ones have reserved 255.
    const uint8_t* t = bytes.data() + 40;
    // Entries 10 and 11 are colour 5 (blue plus red). They differ only in the reserved byte: 0 for
    // even entries, 255 for odd.
    EXPECT_EQ(std::vector<uint8_t>(t + 4 * 10, t + 4 * 12), (std::vector<uint8_t>{255, 0, 255, 0, 255, 0, 255, 255}));
    // Entries 6 and 7 are colour 3: blue and green set, red 0.
    EXPECT_EQ(std::vector<uint8_t>(t + 4 * 6, t + 4 * 8), (std::vector<uint8_t>{255, 255, 0, 0, 255, 255, 0, 255}));
    // Magenta: red and blue bits, 8 + 2 = 10, in the high nibble.
    EXPECT_EQ(Pixels(result), (std::vector<uint8_t>{0xA0, 0, 0, 0}));
    GlobalFree(result);
    GlobalFree(source);
}

TEST_F(DitherTest, PureWhiteAndPureBlack) {
    // Flat images must dither with no stray pixels, on both targets.
    for (uint32_t colour : {0xFFFFFFu, 0u}) {
        HGLOBAL source = MakeDib(DibSpec{11, 5, 24}, [colour](int, int) { return colour; });
        HGLOBAL mono = DitherSharp(source, 1);
        HGLOBAL eight = DitherSharp(source, 4);
        ASSERT_NE(mono, nullptr);
        ASSERT_NE(eight, nullptr);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x) {
                EXPECT_EQ(DibPixel(mono, x, y), colour ? 1u : 0u);
                // White has all three channel bits set, colour 7, which is stored at even index
                // 14. Black is 0.
                EXPECT_EQ(DibPixel(eight, x, y), colour ? 14u : 0u);
            }
        GlobalFree(mono);
        GlobalFree(eight);
        GlobalFree(source);
    }
}

TEST_F(DitherTest, ResultKeepsSizeAndResolutions) {
    // The last two DibSpec fields set the horizontal and vertical resolutions, which must be
    // copied into the result.
    HGLOBAL source = MakeDib(DibSpec{37, 3, 24, {}, 11811, 7874}, Noise(24, 5));
    HGLOBAL result = DitherSharp(source, 4);
    ASSERT_NE(result, nullptr);
    BITMAPINFOHEADER h = DibHeader(result);
    EXPECT_EQ(h.biWidth, 37);
    EXPECT_EQ(h.biHeight, 3);
    EXPECT_EQ(h.biXPelsPerMeter, 11811);
    EXPECT_EQ(h.biYPelsPerMeter, 7874);
    // A 37-pixel 4-bit row is 148 bits. (148 + 31) / 32 = 5 words, or 20 bytes; times 3 rows that
    // is 60.
    EXPECT_EQ(h.biSizeImage, uint32_t(((37 * 4 + 31) / 32) * 4 * 3));
    // The block holds exactly the 40-byte header, the 16 × 4 = 64-byte table and the pixels: 164
    // bytes here.
    EXPECT_EQ(GlobalSize(result), 40u + 64 + h.biSizeImage);
    GlobalFree(result);
    GlobalFree(source);
}

// The codes show the order of the checks. A null handle with target 2 gives 8, not 17, so the
// target is checked before the handle.
TEST_F(DitherTest, EveryFailureStoresItsCodeAndLeaksNothing) {
    HGLOBAL four = MakeDib(DibSpec{4, 2, 4, Greys(16)}, Noise(4, 1));
    HGLOBAL one = MakeDib(DibSpec{4, 2, 1, BlackWhite()}, Noise(1, 1));
    HGLOBAL sixteen = MakeDib(DibSpec{4, 2, 16}, Noise(16, 1));
    HGLOBAL eight = MakeDib(DibSpec{4, 2, 8, Greys(256)}, Noise(8, 1));
    std::vector<uint8_t> truncated = BlockBytes(eight);
    // The header plus the 1024-byte table plus 4 bytes keeps only the first of the two 4-byte
    // rows.
    truncated.resize(40 + 1024 + 4);
    HGLOBAL shortDib = DibFromBytes(truncated);
    HGLOBAL discarded = GlobalAlloc(GHND, 0);
    struct Case {
        const char* what;
        HGLOBAL dib;
        int target;
        uint32_t code;
    } cases[] = {
        {"target 2 before the handle", nullptr, 2, 8},
        {"target 8", eight, 8, 8},
        {"null handle", nullptr, 1, 17},
        {"unlockable", discarded, 1, 1},
        {"4 bits to 4 bits", four, 4, 20},
        {"1-bit source", one, 1, 20},
        {"16-bit source", sixteen, 1, 20},
        {"rows past the block", shortDib, 1, 8},
    };
    for (const Case& c : cases) {
        // The global block count before and after each call shows that a failed call frees
        // whatever it allocated.
        long live = kx::gdi::testing::LiveGlobalBlocks();
        EXPECT_EQ(DitherSharp(c.dib, c.target), nullptr) << c.what;
        EXPECT_EQ(ImageLastError, c.code) << c.what;
        EXPECT_EQ(kx::gdi::testing::LiveGlobalBlocks(), live) << c.what;
    }
    // Any allocation or lock after the checks leaves code 1.
    for (auto fault : {kx::gdi::testing::Fault::GlobalAlloc, kx::gdi::testing::Fault::GlobalLock}) {
        // nth rises until the call succeeds, so each allocation, and then each lock, is made to
        // fail once in turn.
        for (int nth = 1;; ++nth) {
            long live = kx::gdi::testing::LiveGlobalBlocks();
            kx::gdi::testing::FailNth(fault, nth);
            HGLOBAL r = DitherSharp(eight, 1);
            // Faults are cleared before the checks and the next round, so no pending fault reaches
            // a later call.
            kx::gdi::testing::ClearFaults();
            if (r != nullptr) {
                GlobalFree(r);
                break;
            }
            EXPECT_EQ(ImageLastError, 1u) << nth;
            EXPECT_EQ(kx::gdi::testing::LiveGlobalBlocks(), live) << nth;
        }
    }
    // Each block made at the top of the test is freed once.
    for (HGLOBAL h : {four, one, sixteen, eight, shortDib, discarded}) GlobalFree(h);
}

}  // namespace
}  // namespace grellow::test
