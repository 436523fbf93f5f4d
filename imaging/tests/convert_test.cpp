// Bitmap and DIB conversions: byte-exact round trips per screen format, the colour rules, failure codes.
#include <gtest/gtest.h>

#include <cstring>
#include "imaging/grellow.h"
#include "platform/gdi/testing.h"
#include "support/dib_builder.h"

namespace grellow::test {
namespace {

namespace gt = kx::gdi::testing;

// Each test starts and ends with the GDI testing layer reset. TearDown compares the live GDI
// object count with the one taken in SetUp and expects no device context to be open, so every
// bitmap a test creates must be deleted before it returns.
class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        gt::Reset();
        objects_ = gt::LiveGdiObjects();
    }
    void TearDown() override {
        gt::Reset();
        EXPECT_EQ(gt::LiveGdiObjects(), objects_);
        EXPECT_EQ(gt::LiveDeviceContexts(), 0);
    }
    long objects_ = 0;
};

// The colours are written red, green, blue, but RGBQUAD stores blue, green, red, reserved, so the
// loop swaps the first and third bytes and sets reserved to 0.
std::vector<RGBQUAD> StandardSixteen() {
    static const BYTE rgb[16][3] = {{0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}, {0, 0, 128}, {128, 0, 128},
                                    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},
                                    {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::vector<RGBQUAD> t;
    for (auto& c : rgb) t.push_back(RGBQUAD{c[2], c[1], c[0], 0});
    return t;
}

TEST_F(ConvertTest, DibToBitmapToDibIsByteExactOnAMatchingScreen) {
    struct Case {
        const char* what;
        int screen;
        int bpp;
        std::vector<RGBQUAD> table;
        int width, height;
    } cases[] = {
        {"1 bit, true-colour screen", 24, 1, BlackWhite(), 37, 5},
        {"1 bit, palette screen", 8, 1, BlackWhite(), 9, 2},
        {"24 bits, true-colour screen", 24, 24, {}, 7, 3},
        {"8 bits, palette screen", 8, 8, DistinctColours(256), 13, 4},
        {"4 bits, 16-colour screen", 4, 4, StandardSixteen(), 11, 6},
    };
    // Each case sets the screen depth first, so the bitmap created from the DIB and the DIB read
    // back both follow that screen.
    for (const Case& c : cases) {
        gt::SetScreenFormat(c.screen);
        DibSpec spec{c.width, c.height, c.bpp, c.table};
        // For the 24-bit case the table is empty, so this writes 0.
        spec.clrImportant = DWORD(c.table.size());  // as the conversion writes it
        HGLOBAL dib = MakeDib(spec, Noise(c.bpp, 9));
        HBITMAP bitmap = ConvertDIBToBitmap(dib);
        ASSERT_NE(bitmap, nullptr) << c.what;
        BITMAP d;
        GetObject(bitmap, sizeof d, &d);
        // A 1-bit DIB stays a 1-bit bitmap on any screen; every other depth takes the screen's
        // depth. For example, 8 bits on the 8-bit screen gives 8, and 1 bit on the 24-bit screen
        // gives 1.
        EXPECT_EQ(d.bmBitsPixel, c.bpp == 1 ? 1 : c.screen) << c.what;
        HGLOBAL back = ConvertBitmapToDIB(bitmap, nullptr);
        ASSERT_NE(back, nullptr) << c.what;
        // BlockBytes copies the whole global block, so the original DIB must be a prefix of the
        // converted one.
        auto want = BlockBytes(dib), got = BlockBytes(back);
        ASSERT_EQ(got.size(), want.size() + 50) << c.what;  // 50 spare bytes after the rows
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << c.what;
        // The 50 extra bytes after the original length must all be zero.
        EXPECT_TRUE(std::all_of(got.begin() + long(want.size()), got.end(), [](uint8_t b) { return b == 0; })) << c.what;

        // And the bitmap's raw bits survive the way back.
        HBITMAP again = ConvertDIBToBitmap(back);
        // Both buffers are sized from the first bitmap's stride times height, so the comparison
        // covers whole rows including their padding bytes.
        std::vector<uint8_t> a(size_t(d.bmWidthBytes) * d.bmHeight), b(a.size());
        GetBitmapBits(bitmap, LONG(a.size()), a.data());
        GetBitmapBits(again, LONG(b.size()), b.data());
        EXPECT_EQ(a, b) << c.what;
        DeleteObject(again);
        DeleteObject(bitmap);
        GlobalFree(back);
        GlobalFree(dib);
    }
}

TEST_F(ConvertTest, BitmapToDibFormats) {
    // 16 bits per pixel becomes 24 bits without a colour table.
    uint16_t pixels[2] = {0x7C00, 0x001F};  // red, blue (x-5-5-5)
    HBITMAP sixteen = CreateBitmap(2, 1, 1, 16, pixels);
    HGLOBAL dib = ConvertBitmapToDIB(sixteen, nullptr);
    ASSERT_NE(dib, nullptr);
    BITMAPINFOHEADER h = DibHeader(dib);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biClrUsed, 0u);
    // The test expects the full 5-bit value 31 to widen to 255 and the missing channels to stay 0.
    EXPECT_EQ(DibPixel(dib, 0, 0), 0xFF0000u);
    EXPECT_EQ(DibPixel(dib, 1, 0), 0x0000FFu);
    GlobalFree(dib);
    DeleteObject(sixteen);

    // A 1-bit bitmap gets the black and white table and no screen palette, even on a palette screen.
    gt::SetScreenFormat(8);
    // Bits are read most significant first, so 0x40 sets pixel 1 of the 3. The second byte pads
    // the row.
    uint8_t bits[2] = {0x40, 0};
    HBITMAP mono = CreateBitmap(3, 1, 1, 1, bits);
    dib = ConvertBitmapToDIB(mono, nullptr);
    auto bytes = BlockBytes(dib);
    // The table starts after the 40-byte header: black (0,0,0,0) at bytes 40 to 43, then white
    // (255,255,255,0).
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 48), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    EXPECT_EQ(DibPixel(dib, 1, 0), 1u);
    GlobalFree(dib);
    DeleteObject(mono);
    // A null bitmap gives a null result.
    EXPECT_EQ(ConvertBitmapToDIB(nullptr, nullptr), nullptr);
}

TEST_F(ConvertTest, MonochromeConversionMapsToTheNearerOfBlackAndWhite) {
    // The four pixels straddle the grey midpoint: 0x80 per channel against 0x7F.
    HGLOBAL colours = MakeDib(DibSpec{4, 1, 24}, [](int x, int) {
        static const uint32_t v[4] = {0xFFFFFF, 0x808080, 0x7F7F7F, 0xFF00FF};
        return v[x];
    });
    HBITMAP colour = ConvertDIBToBitmap(colours);
    // The code is cleared so the null and failure checks below show the values those calls store.
    ImageLastError = 0;
    HBITMAP mono = ConvertToMonochromeBitmap(colour);
    ASSERT_NE(mono, nullptr);
    BITMAP d;
    GetObject(mono, sizeof d, &d);
    EXPECT_EQ(d.bmBitsPixel, 1);
    EXPECT_EQ(d.bmWidth, 4);
    uint8_t bits[2];
    GetBitmapBits(mono, 2, bits);
    // Bits 0x80, 0x40 and 0x10 are pixels 0, 1 and 3. Bit 0x20 (pixel 2, grey 0x7F7F7F) must be
    // clear, so 0x80 per channel is the first value that counts as white.
    EXPECT_EQ(bits[0] & 0xF0, 0x80 | 0x40 | 0x10);  // white, light grey, magenta; dark grey is black
    DeleteObject(mono);

    EXPECT_EQ(ConvertToMonochromeBitmap(nullptr), nullptr);
    // A null source stores code 8.
    EXPECT_EQ(ImageLastError, 8u);
    // Failing the first GlobalAlloc makes the conversion return null with code 1.
    gt::FailNth(gt::Fault::GlobalAlloc, 1);
    EXPECT_EQ(ConvertToMonochromeBitmap(colour), nullptr);
    EXPECT_EQ(ImageLastError, 1u);
    DeleteObject(colour);
    GlobalFree(colours);
}

TEST_F(ConvertTest, DibToBitmapFailures) {
    HGLOBAL dib = MakeDib(DibSpec{3, 3, 8, Greys(256)}, Noise(8, 1));
    ImageLastError = 0;
    // A failing CreateBitmap stores code 11.
    gt::FailNth(gt::Fault::CreateBitmap, 1);
    EXPECT_EQ(ConvertDIBToBitmap(dib), nullptr);
    EXPECT_EQ(ImageLastError, 11u);
    ImageLastError = 0;
    // A zero-size block is treated like a discarded one: the conversion must return null rather
    // than read it.
    HGLOBAL discarded = GlobalAlloc(GHND, 0);
    EXPECT_EQ(ConvertDIBToBitmap(nullptr), nullptr);
    EXPECT_EQ(ConvertDIBToBitmap(discarded), nullptr);
    // A failing GetDC returns null, yet the code stays at the 0 set above.
    gt::FailNth(gt::Fault::GetDC, 1);
    EXPECT_EQ(ConvertDIBToBitmap(dib), nullptr);
    EXPECT_EQ(ImageLastError, 0u);
    // Rows missing from the block: refused, never read.
    auto bytes = BlockBytes(dib);
    // Dropping one byte leaves the last row incomplete, and the conversion must refuse the block.
    bytes.resize(bytes.size() - 1);
    HGLOBAL truncated = DibFromBytes(bytes);
    EXPECT_EQ(ConvertDIBToBitmap(truncated), nullptr);
    for (HGLOBAL h : {dib, discarded, truncated}) GlobalFree(h);
}

}  // namespace
}  // namespace grellow::test
