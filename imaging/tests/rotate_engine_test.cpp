// The DIB rotation engine: sizes, placements, resolutions, angles, depths and every failure code.
#include <gtest/gtest.h>

#include <cstring>
#include "imaging/core/rotate_engine.h"
#include "imaging/grellow.h"
#include "platform/gdi/testing.h"
#include "support/dib_builder.h"

namespace grellow::test {
namespace {

namespace gt = kx::gdi::testing;

// Records the live global block count after Reset and expects it unchanged at teardown, so any
// test that leaves a block allocated fails.
class RotateEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        gt::Reset();
        blocks_ = gt::LiveGlobalBlocks();
    }
    void TearDown() override {
        gt::Reset();
        EXPECT_EQ(gt::LiveGlobalBlocks(), blocks_);
    }
    long blocks_ = 0;
};

// value(x, y) is the source pixel at column x of memory row y. The odd 51 x 31 size makes rows end
// part-way through a byte or word at the small depths.
TEST_F(RotateEngineTest, QuarterTurnsMoveEveryPixelOfOddSizes) {
    // 51 x 31 becomes 31 x 51: every source pixel lands, nothing is added.
    for (int bpp : {1, 4, 8, 16, 24, 32}) {
        auto value = Noise(bpp, uint32_t(bpp));
        // Depths up to 8 get a grey table of 2^bpp entries; 16, 24 and 32 bits get none.
        HGLOBAL dib = MakeDib(DibSpec{51, 31, bpp, bpp <= 8 ? Greys(1 << bpp) : std::vector<RGBQUAD>{}}, value);
        HGLOBAL ccw = RotateDIB90(dib), cw = RotateDIB270(dib), half = RotateDIB180(dib);
        ASSERT_TRUE(ccw && cw && half) << bpp;
        EXPECT_EQ(DibHeader(ccw).biWidth, 31);
        EXPECT_EQ(DibHeader(ccw).biHeight, 51);
        EXPECT_EQ(DibHeader(half).biWidth, 51);
        for (int y = 0; y < 51; ++y)
            for (int x = 0; x < 31; ++x) {
                // Counter-clockwise result (x, y) holds source (y, 30 - x). In bottom-up rows,
                // result (0, 0) is the bottom-left and source (0, 30) the top-left.
                ASSERT_EQ(DibPixel(ccw, x, y), value(y, 30 - x)) << bpp << " " << x << "," << y;
                // Clockwise result (x, y) holds source (50 - y, x), so result (0, 0) comes from
                // source (50, 0), the bottom-right.
                ASSERT_EQ(DibPixel(cw, x, y), value(50 - y, x)) << bpp << " " << x << "," << y;
            }
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 51; ++x) ASSERT_EQ(DibPixel(half, x, y), value(50 - x, 30 - y)) << bpp;
        for (HGLOBAL h : {dib, ccw, cw, half}) GlobalFree(h);
    }
}

TEST_F(RotateEngineTest, HeaderTableAndResolutions) {
    // Eight bits with 256 distinct table colours and unequal resolutions, so a dropped or
    // reordered table entry or an unswapped resolution is visible.
    HGLOBAL dib = MakeDib(DibSpec{6, 4, 8, DistinctColours(256), 11811, 7874}, Noise(8, 1));
    // Quarter turns swap the x and y resolutions; the half turn keeps them.
    for (auto [angle, xRes, yRes] : {std::tuple{90, 7874, 11811}, std::tuple{270, 7874, 11811}, std::tuple{180, 11811, 7874}}) {
        uint32_t error = 99;
        HGLOBAL out = RotateDIBByAngle(dib, angle, &error);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(error, 0u);
        BITMAPINFOHEADER h = DibHeader(out);
        EXPECT_EQ(h.biXPelsPerMeter, xRes) << angle;
        EXPECT_EQ(h.biYPelsPerMeter, yRes) << angle;
        // The image size follows the new width: a quarter turn gives 4 x 6, with 4-byte rows and
        // 24 bytes in all.
        EXPECT_EQ(h.biSizeImage, uint32_t(((h.biWidth * 8 + 31) / 32) * 4 * h.biHeight));
        EXPECT_EQ(h.biClrUsed, 256u);
        auto in = BlockBytes(dib), got = BlockBytes(out);
        EXPECT_TRUE(std::equal(in.begin() + 40, in.begin() + 40 + 1024, got.begin() + 40)) << "colour table copied";
        // The block holds exactly header, 1024-byte table and image, nothing more.
        EXPECT_EQ(got.size(), 40u + 1024 + h.biSizeImage);
        GlobalFree(out);
    }
    GlobalFree(dib);
}

// Angles reduce modulo 360 with negatives wrapped up (-450 to 270). The results must be
// byte-identical, odd angles such as 30 included.
TEST_F(RotateEngineTest, EquivalentAnglesGiveTheSameResult) {
    HGLOBAL dib = MakeDib(DibSpec{7, 5, 4, Greys(16)}, Noise(4, 8));
    auto same = [&](int a, int b) {
        uint32_t e;
        HGLOBAL x = RotateDIBByAngle(dib, a, &e), y = RotateDIBByAngle(dib, b, &e);
        bool equal = x && y && BlockBytes(x) == BlockBytes(y);
        GlobalFree(x);
        GlobalFree(y);
        return equal;
    };
    EXPECT_TRUE(same(-90, 270));
    EXPECT_TRUE(same(450, 90));
    EXPECT_TRUE(same(-450, 270));
    EXPECT_TRUE(same(30, 390));
    EXPECT_TRUE(same(-30, 330));
    uint32_t e;
    // A full turn gives a block byte-identical to its source.
    HGLOBAL zero = RotateDIBByAngle(dib, 360, &e);
    EXPECT_EQ(BlockBytes(zero), BlockBytes(dib));
    GlobalFree(zero);
    GlobalFree(dib);
}

TEST_F(RotateEngineTest, OtherAnglesFillTheTurnedBoxAndLeaveItsCornersZero) {
    HGLOBAL dib = MakeDib(DibSpec{10, 10, 24}, [](int, int) { return 0xFFFFFFu; });
    uint32_t error = 5;
    HGLOBAL out = RotateDIBByAngle(dib, 45, &error);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(error, 0u);
    BITMAPINFOHEADER h = DibHeader(out);
    EXPECT_EQ(h.biWidth, 14);  // corners at 7.07 from the centre: 2 x 7
    EXPECT_EQ(h.biHeight, 14);
    // The four corners of the 14 x 14 box lie outside the turned square and must stay 0.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{13, 0}, std::pair{0, 13}, std::pair{13, 13}}) EXPECT_EQ(DibPixel(out, x, y), 0u);
    int white = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 14; ++x) white += DibPixel(out, x, y) == 0xFFFFFFu;
    EXPECT_NEAR(white, 100, 16);  // the turned square keeps about its area
    // The centre lies inside the square at any angle.
    EXPECT_EQ(DibPixel(out, 7, 7), 0xFFFFFFu);
    GlobalFree(out);

    // One bit and four bits per pixel at an odd angle: the same square shape.
    for (int bpp : {1, 4}) {
        // Every pixel holds the highest index, 1 at one bit and 15 at four, so any nonzero result
        // pixel counts as part of the square.
        HGLOBAL mono = MakeDib(DibSpec{9, 9, bpp, Greys(1 << bpp)}, [bpp](int, int) { return (1u << bpp) - 1; });
        HGLOBAL turned = RotateDIBByAngle(mono, 30, &error);
        ASSERT_NE(turned, nullptr);
        BITMAPINFOHEADER t = DibHeader(turned);
        int set = 0;
        for (int y = 0; y < t.biHeight; ++y)
            for (int x = 0; x < t.biWidth; ++x) set += DibPixel(turned, x, y) != 0;
        EXPECT_NEAR(set, 81, 14) << bpp;
        EXPECT_EQ(DibPixel(turned, 0, 0), 0u);
        GlobalFree(turned);
        GlobalFree(mono);
    }
    GlobalFree(dib);
}

// Each case presets ImageLastError so the stored code is seen to be written. A width whose low 16
// bits are zero shares code 501 with zero width, while 65537 falls among the 506 cases.
TEST_F(RotateEngineTest, EveryFailureStoresItsCode) {
    HGLOBAL good = MakeDib(DibSpec{4, 4, 8, Greys(256)}, Noise(8, 2));
    // Copies the good block and edits only its header, so each case differs from a valid DIB in
    // one field.
    auto variant = [&](auto change) {
        auto bytes = BlockBytes(good);
        BITMAPINFOHEADER h;
        std::memcpy(&h, bytes.data(), 40);
        change(h);
        std::memcpy(bytes.data(), &h, 40);
        return DibFromBytes(bytes);
    };
    // A 12-byte core header for a 4 x 4 one-bit image, followed by bytes for a table and rows.
    std::vector<uint8_t> core(12 + 6 + 16, 0);
    BITMAPCOREHEADER ch{12, 4, 4, 1, 1};
    std::memcpy(core.data(), &ch, 12);
    struct Case {
        const char* what;
        HGLOBAL dib;
        uint32_t code;
    } cases[] = {
        {"null handle", nullptr, 506},
        {"unlockable", GlobalAlloc(GHND, 0), 505},
        {"12-byte core header", DibFromBytes(core), 506},
        {"run-length compressed", variant([](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; }), 500},
        {"zero width", variant([](BITMAPINFOHEADER& h) { h.biWidth = 0; }), 501},
        {"zero height", variant([](BITMAPINFOHEADER& h) { h.biHeight = 0; }), 501},
        {"width 65536: low 16 bits zero", variant([](BITMAPINFOHEADER& h) { h.biWidth = 65536; }), 501},
        {"top-down rows", variant([](BITMAPINFOHEADER& h) { h.biHeight = -4; }), 506},
        {"width past 16 bits", variant([](BITMAPINFOHEADER& h) { h.biWidth = 65537; }), 506},
        {"rows past the block", variant([](BITMAPINFOHEADER& h) { h.biHeight = 400; }), 506},
        {"2 bits per pixel", variant([](BITMAPINFOHEADER& h) { h.biBitCount = 2; }), 506},
    };
    for (const Case& c : cases) {
        ImageLastError = 12345;
        EXPECT_EQ(RotateDIB90(c.dib), nullptr) << c.what;
        EXPECT_EQ(ImageLastError, c.code) << c.what;
        if (c.dib) GlobalFree(c.dib);
    }
    // The third argument sets how many calls fail in turn. With 2, the allocation and its retry
    // both fail and 503 is stored; with 1, the retry succeeds and the code is reset to 0.
    gt::FailNth(gt::Fault::GlobalAlloc, 1, 2);  // the allocation and its retry after compaction
    EXPECT_EQ(RotateDIB180(good), nullptr);
    EXPECT_EQ(ImageLastError, 503u);
    gt::FailNth(gt::Fault::GlobalAlloc, 1, 1);  // the retry succeeds
    HGLOBAL retried = RotateDIB180(good);
    EXPECT_NE(retried, nullptr);
    EXPECT_EQ(ImageLastError, 0u);
    GlobalFree(retried);
    // The second lock is the result's, after the source's. Failing it stores 505, and the teardown
    // check requires the result block to be released.
    gt::FailNth(gt::Fault::GlobalLock, 2);  // the result
    EXPECT_EQ(RotateDIB270(good), nullptr);
    EXPECT_EQ(ImageLastError, 505u);
    GlobalFree(good);
}

// Flips return null on unreadable input but leave ImageLastError as it was, 4242 here.
TEST_F(RotateEngineTest, FlipsRefuseWhatTheyCannotReadWithoutACode) {
    HGLOBAL good = MakeDib(DibSpec{3, 2, 4, Greys(16)}, Noise(4, 3));
    auto bytes = BlockBytes(good);
    // Overwrites biSize, biWidth and biHeight at byte offsets 0, 4 and 8 of a copy of the good
    // DIB.
    auto with = [&](LONG width, LONG height, DWORD size = 40) {
        auto b = bytes;
        std::memcpy(b.data(), &size, 4);
        std::memcpy(b.data() + 4, &width, 4);
        std::memcpy(b.data() + 8, &height, 4);
        return DibFromBytes(b);
    };
    // One byte short of the 40 + 64 + 8 = 112 bytes a 3 x 2 four-bit image with a 16-entry table
    // needs.
    auto truncated = bytes;
    truncated.pop_back();
    HGLOBAL cases[] = {nullptr, GlobalAlloc(GHND, 0), with(3, 2, 12), with(0, 1 << 30), with(3, 0),
                       with(3, -2), DibFromBytes(truncated)};
    for (HGLOBAL dib : cases) {
        ImageLastError = 4242;
        EXPECT_EQ(FlipDIBVertical(dib), nullptr);
        EXPECT_EQ(FlipDIBHorizontal(dib), nullptr);
        EXPECT_EQ(ImageLastError, 4242u);
        if (dib) GlobalFree(dib);
    }
    // The header, image size included, is copied verbatim; the horizontal flip's block has width bytes more.
    HGLOBAL v = FlipDIBVertical(good), h = FlipDIBHorizontal(good);
    // Both results are 4 bytes larger than the source's 112. The horizontal flip adds 3 more, one
    // per pixel of width.
    EXPECT_EQ(GlobalSize(v), bytes.size() + 4);
    EXPECT_EQ(GlobalSize(h), bytes.size() + 4 + 3);
    // The first 104 bytes, header and 16-entry table, must come through unchanged.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 40 + 64, BlockBytes(h).begin()));
    for (HGLOBAL x : {good, v, h}) GlobalFree(x);
}

// CreateBitmap rows are padded to 16-bit words. A 3 x 2 one-bit bitmap has 2-byte rows, 4 bytes in
// all, and its quarter turn is 2 wide with 2-byte rows.
TEST_F(RotateEngineTest, BitmapQuarterTurnsOfTheSmallCases) {
    // 3 x 2 one-bit: top-right pixel becomes the top-left of the counter-clockwise turn.
    uint8_t bits[4] = {0x20, 0, 0, 0};  // row 0: pixel 2 set
    HBITMAP bitmap = CreateBitmap(3, 2, 1, 1, bits);
    HBITMAP ccw = RotateBitmap90(bitmap);
    BITMAP d;
    GetObject(ccw, sizeof d, &d);
    EXPECT_EQ(d.bmWidth, 2);
    EXPECT_EQ(d.bmHeight, 3);
    EXPECT_EQ(d.bmWidthBytes, 2);
    uint8_t out[6];
    // Six bytes are the result's three 2-byte rows, top row first.
    GetBitmapBits(ccw, 6, out);
    EXPECT_EQ(out[0], 0x80);
    uint8_t topLeft[4] = {0x80, 0, 0, 0};
    HBITMAP second = CreateBitmap(3, 2, 1, 1, topLeft);
    HBITMAP cw = RotateBitmap270(second);
    GetBitmapBits(cw, 6, out);
    EXPECT_EQ(out[0], 0x40);  // top-right of the result
    for (HBITMAP b : {bitmap, ccw, second, cw}) DeleteObject(b);

    // Failure codes of the bitmap frame.
    HGLOBAL mono = MakeDib(DibSpec{2, 2, 1, BlackWhite()}, Noise(1, 1));
    // A palette is a GDI object but not a bitmap. RotateBitmap90 stores 15 for it and InvertBitmap
    // returns false.
    HPALETTE notABitmap = CreateDIBPalette(mono);
    ASSERT_NE(notABitmap, nullptr);
    EXPECT_EQ(RotateBitmap90(notABitmap), nullptr);
    EXPECT_EQ(ImageLastError, 15u);
    EXPECT_FALSE(InvertBitmap(notABitmap));
    DeleteObject(notABitmap);
    GlobalFree(mono);
    // An 8-bit 5 x 5 bitmap. Each call below gets one injected failure: an allocation or the
    // second lock stores 1, bitmap creation stores 11.
    HBITMAP b = CreateBitmap(5, 5, 1, 8, nullptr);
    gt::FailNth(gt::Fault::GlobalAlloc, 1);
    EXPECT_EQ(RotateBitmap270(b), nullptr);
    EXPECT_EQ(ImageLastError, 1u);
    gt::FailNth(gt::Fault::GlobalLock, 2);
    EXPECT_FALSE(FlipBitmapVertical(b));
    EXPECT_EQ(ImageLastError, 1u);
    gt::FailNth(gt::Fault::CreateBitmap, 1);
    EXPECT_EQ(RotateBitmap90(b), nullptr);
    EXPECT_EQ(ImageLastError, 11u);
    // A null handle stores 15, like the palette.
    EXPECT_FALSE(FlipBitmapHorizontal(nullptr));
    EXPECT_EQ(ImageLastError, 15u);
    EXPECT_FALSE(InvertBitmap(nullptr));
    DeleteObject(b);
}

}  // namespace
}  // namespace grellow::test
