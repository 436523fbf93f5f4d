// Turns, flips and inversions against ImageMagick: DIBs of 1, 4, 8 and 24 bits, odd and even sizes, written
// as BMP files; our result and ImageMagick's operator on the source are both decoded by ImageMagick.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include "imaging/grellow.h"
#include "platform/gdi/testing.h"
#include "support/dib_builder.h"

namespace grellow::test {
namespace {

struct Case {
    int bpp;
    int width;
    int height;
};

std::vector<RGBQUAD> TableFor(int bpp) {
    // Grey tables whose entry n-1-i is the negative of entry i, so inverting an index negates its colour.
    if (bpp == 1) return BlackWhite();
    if (bpp <= 8) return Greys(1 << bpp);
    return {};
}

std::string Name(const Case& c) {
    return std::to_string(c.bpp) + "bpp " + std::to_string(c.width) + "x" + std::to_string(c.height);
}

class OracleTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        kx::gdi::testing::Reset();
        ASSERT_FALSE(ConvertTool().empty()) << "ImageMagick's convert is needed (Debian package imagemagick)";
        const Case& c = GetParam();
        source_ = MakeDib(DibSpec{c.width, c.height, c.bpp, TableFor(c.bpp)}, Noise(c.bpp, uint32_t(c.width * 31 + c.height)));
        sourcePath_ = dir_.File("source.bmp");
        WriteBmp(sourcePath_, source_);
        ASSERT_GT(MagickDecode(sourcePath_).width, 0);
    }
    void TearDown() override { GlobalFree(source_); }

    // Our DIB result against ImageMagick's operator applied to the source.
    void ExpectSame(HGLOBAL ours, const std::string& magickOperator, const std::string& what) {
        ASSERT_NE(ours, nullptr) << what;
        const std::string path = dir_.File("ours.bmp");
        WriteBmp(path, ours);
        Decoded got = MagickDecode(path);
        Decoded want = MagickDecode(sourcePath_, magickOperator);
        ASSERT_GT(want.width, 0);
        EXPECT_EQ(got.width, want.width) << what << " " << Name(GetParam());
        EXPECT_EQ(got.height, want.height) << what << " " << Name(GetParam());
        EXPECT_TRUE(got.rgb == want.rgb) << what << " " << Name(GetParam());
    }

    // A bitmap holding the source's pixel values, changed by `op`, read back as a DIB with the source's table.
    void ExpectBitmapSame(const std::function<HBITMAP(HBITMAP)>& op, const std::string& magickOperator,
                          const std::string& what) {
        HBITMAP bitmap = RawBitmapFromDib(source_);
        ASSERT_NE(bitmap, nullptr);
        HBITMAP result = op(bitmap);
        ASSERT_NE(result, nullptr) << what;
        HGLOBAL dib = RawDibFromBitmap(result, TableFor(GetParam().bpp));
        ExpectSame(dib, magickOperator, what);
        GlobalFree(dib);
        if (result != bitmap) DeleteObject(result);
        DeleteObject(bitmap);
    }

    TempFolder dir_;
    HGLOBAL source_ = nullptr;
    std::string sourcePath_;
};

TEST_P(OracleTest, DibTurnsAndFlipsMatchImageMagick) {
    struct Op {
        HGLOBAL (*fn)(HGLOBAL);
        const char* magick;
        const char* name;
    };
    // ImageMagick turns clockwise as displayed; our 90 is counter-clockwise.
    for (const Op& op : {Op{RotateDIB90, "-rotate 270", "RotateDIB90"}, Op{RotateDIB270, "-rotate 90", "RotateDIB270"},
                         Op{RotateDIB180, "-rotate 180", "RotateDIB180"}, Op{FlipDIBVertical, "-flip", "FlipDIBVertical"},
                         Op{FlipDIBHorizontal, "-flop", "FlipDIBHorizontal"}}) {
        auto before = BlockBytes(source_);
        HGLOBAL result = op.fn(source_);
        ExpectSame(result, op.magick, op.name);
        EXPECT_EQ(BlockBytes(source_), before) << op.name << " changed its source";
        GlobalFree(result);
    }
}

// Only DIBs with a colour table: without one there is nothing to invert.
class PaletteOracleTest : public OracleTest {};

TEST_P(PaletteOracleTest, InvertDIBPaletteMatchesNegate) {
    HGLOBAL copy = DibFromBytes(BlockBytes(source_));
    ASSERT_TRUE(InvertDIBPalette(copy));
    ExpectSame(copy, "-negate", "InvertDIBPalette");
    GlobalFree(copy);
}

TEST_P(OracleTest, BitmapTurnsFlipsAndInversionMatchImageMagick) {
    ExpectBitmapSame([](HBITMAP b) { return RotateBitmap90(b); }, "-rotate 270", "RotateBitmap90");
    ExpectBitmapSame([](HBITMAP b) { return RotateBitmap270(b); }, "-rotate 90", "RotateBitmap270");
    ExpectBitmapSame([](HBITMAP b) { return RotateBitmap180(b) ? b : nullptr; }, "-rotate 180", "RotateBitmap180");
    ExpectBitmapSame([](HBITMAP b) { return FlipBitmapVertical(b) ? b : nullptr; }, "-flip", "FlipBitmapVertical");
    ExpectBitmapSame([](HBITMAP b) { return FlipBitmapHorizontal(b) ? b : nullptr; }, "-flop", "FlipBitmapHorizontal");
    ExpectBitmapSame([](HBITMAP b) { return InvertBitmap(b) ? b : nullptr; }, "-negate", "InvertBitmap");
}

// Through the real conversions: DIB to a screen bitmap and back, on a true-colour screen (which keeps
// 1 and 24 bits as they are).
class ConvertedOracleTest : public OracleTest {};

TEST_P(ConvertedOracleTest, ConvertedBitmapsTurnLikeImageMagick) {
    struct Op {
        std::function<HBITMAP(HBITMAP)> fn;
        const char* magick;
    };
    for (const Op& op : {Op{[](HBITMAP b) { return RotateBitmap90(b); }, "-rotate 270"},
                         Op{[](HBITMAP b) { return RotateBitmap270(b); }, "-rotate 90"},
                         Op{[](HBITMAP b) { return RotateBitmap180(b) ? b : nullptr; }, "-rotate 180"},
                         Op{[](HBITMAP b) { return InvertBitmap(b) ? b : nullptr; }, "-negate"}}) {
        HBITMAP bitmap = ConvertDIBToBitmap(source_);
        ASSERT_NE(bitmap, nullptr);
        HBITMAP result = op.fn(bitmap);
        ASSERT_NE(result, nullptr);
        HGLOBAL dib = ConvertBitmapToDIB(result, nullptr);
        ExpectSame(dib, op.magick, op.magick);
        GlobalFree(dib);
        if (result != bitmap) DeleteObject(result);
        DeleteObject(bitmap);
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return "bpp" + std::to_string(info.param.bpp) + "_" + std::to_string(info.param.width) + "x" +
           std::to_string(info.param.height);
}

const Case kPaletteCases[] = {{1, 13, 7}, {1, 7, 13}, {1, 40, 3}, {1, 1, 9}, {1, 16, 10}, {4, 13, 7},
                              {4, 6, 11}, {4, 1, 1},  {8, 13, 7}, {8, 5, 12}, {8, 16, 10}};
const Case kTrueColourCases[] = {{24, 13, 7}, {24, 2, 9}, {24, 10, 16}};

INSTANTIATE_TEST_SUITE_P(Palette, OracleTest, ::testing::ValuesIn(kPaletteCases), CaseName);
INSTANTIATE_TEST_SUITE_P(TrueColour, OracleTest, ::testing::ValuesIn(kTrueColourCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Palette, PaletteOracleTest, ::testing::ValuesIn(kPaletteCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Mono, ConvertedOracleTest,
                         ::testing::Values(Case{1, 13, 7}, Case{1, 7, 13}, Case{1, 40, 3}), CaseName);
INSTANTIATE_TEST_SUITE_P(TrueColour, ConvertedOracleTest, ::testing::ValuesIn(kTrueColourCases), CaseName);

}  // namespace
}  // namespace grellow::test
