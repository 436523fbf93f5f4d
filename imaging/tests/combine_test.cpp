// Combining images: first-call copies, plain and merged pastes, masked pastes, and every failure code.
#include <gtest/gtest.h>

#include <cstring>
#include "imaging/grellow.h"
#include "platform/gdi/testing.h"
#include "support/dib_builder.h"

namespace grellow::test {
namespace {

namespace gt = kx::gdi::testing;

// A monochrome bitmap from rows of '#' (1, white) and '.' (0, black).
HBITMAP Mono(const std::vector<std::string>& rows) {
    // Rows are padded to whole 16-bit words, as CreateBitmap takes them: 3 pixels take 2 bytes,
    // and 17 pixels take 4.
    const int w = int(rows[0].size()), h = int(rows.size());
    const int stride = ((w + 15) / 16) * 2;
    std::vector<uint8_t> bits(size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (rows[y][x] == '#') bits[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    return CreateBitmap(w, h, 1, 1, bits.data());
}

// Reads back through bmWidthBytes, so the bitmap's own row padding does not matter.
std::vector<std::string> Rows(HBITMAP bitmap) {
    BITMAP d;
    GetObject(bitmap, sizeof d, &d);
    std::vector<uint8_t> bits(size_t(d.bmWidthBytes) * d.bmHeight);
    GetBitmapBits(bitmap, LONG(bits.size()), bits.data());
    std::vector<std::string> rows;
    for (int y = 0; y < d.bmHeight; ++y) {
        std::string r;
        for (int x = 0; x < d.bmWidth; ++x)
            r += (bits[size_t(y) * d.bmWidthBytes + x / 8] & (0x80 >> (x % 8))) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

// Each test starts from a reset fake platform. The GDI object and global block counts taken then
// must match at teardown, with no device context left, so every test frees what it makes.
class CombineTest : public ::testing::Test {
protected:
    void SetUp() override {
        gt::Reset();
        objects_ = gt::LiveGdiObjects();
        blocks_ = gt::LiveGlobalBlocks();
    }
    void TearDown() override {
        gt::Reset();
        EXPECT_EQ(gt::LiveGdiObjects(), objects_);
        EXPECT_EQ(gt::LiveDeviceContexts(), 0);
        EXPECT_EQ(gt::LiveGlobalBlocks(), blocks_);
    }
    long objects_ = 0, blocks_ = 0;
};

// With a null destination, the call only copies the source into a new bitmap. Position, mask and
// merge are ignored, and the mask is untouched.
TEST_F(CombineTest, FirstCallOnlyCopiesTheSource) {
    HBITMAP source = Mono({"#.#", ".#."});
    HBITMAP mask = Mono({"...", "..."});
    HBITMAP dest = nullptr;
    ASSERT_TRUE(CombineBMP(5, 7, &dest, source, mask, 1));
    ASSERT_NE(dest, nullptr);
    EXPECT_NE(dest, source);
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"#.#", ".#."}));
    EXPECT_EQ(Rows(mask), (std::vector<std::string>{"...", "..."}));
    for (HBITMAP b : {source, mask, dest}) DeleteObject(b);
}

// Merge 0 copies and merge 1 ORs. The third paste at (5, 2) is clipped to source pixel (0, 0),
// which lands in the bottom-right corner of the 6 x 3 destination.
TEST_F(CombineTest, PlainCopyAndOrMerge) {
    HBITMAP dest = Mono({"#.....", "......", "......"});
    HBITMAP source = Mono({"##", ".#"});
    ASSERT_TRUE(CombineBMP(3, 1, &dest, source, nullptr, 0));
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"#.....", "...##.", "....#."}));
    HBITMAP other = Mono({"#.", "#."});
    ASSERT_TRUE(CombineBMP(3, 1, &dest, other, nullptr, 1));  // OR
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"#.....", "...##.", "...##."}));
    // Past the edge: clipped.
    ASSERT_TRUE(CombineBMP(5, 2, &dest, source, nullptr, 0));
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"#.....", "...##.", "...###"}));
    for (HBITMAP b : {dest, source, other}) DeleteObject(b);
}

TEST_F(CombineTest, MaskedPasteIsTransparentAndChangesSourceAndMask) {
    HBITMAP dest = Mono({"####", "####", "...."});
    HBITMAP source = Mono({"#.", ".."});
    HBITMAP mask = Mono({"##", ".#"});  // white: taken from the source
    // Mask row 0 '##' makes destination row 1 take source '#.' in columns 1 and 2. Mask row 1 '.#'
    // keeps column 1 and takes source '.' in column 2.
    ASSERT_TRUE(CombineBMP(1, 1, &dest, source, mask, 0));
    // dest = (dest AND NOT mask) OR (source AND mask) inside the pasted block.
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"####", "##.#", "...."}));
    EXPECT_EQ(Rows(source), (std::vector<std::string>{"#.", ".."}));  // ANDed with the mask
    EXPECT_EQ(Rows(mask), (std::vector<std::string>{"..", "#."}));    // left inverted

    // Merged: the masked source is XORed in.
    HBITMAP dest2 = Mono({"##..", "...."});
    HBITMAP source2 = Mono({"##", "##"});
    HBITMAP mask2 = Mono({"#.", "#."});
    // Source2 ANDed with mask2 leaves '#.' in each row. XOR with destination rows '##' and '..'
    // then gives '.#' and '#.'.
    ASSERT_TRUE(CombineBMP(0, 0, &dest2, source2, mask2, 1));
    EXPECT_EQ(Rows(dest2), (std::vector<std::string>{".#..", "#..."}));
    EXPECT_EQ(Rows(source2), (std::vector<std::string>{"#.", "#."}));
    for (HBITMAP b : {dest, source, mask, dest2, source2, mask2}) DeleteObject(b);
}

// The colour mask's bits are read before and after. The first call fails on differing sizes with
// 501, and the paste that succeeds leaves the colour bitmap unchanged, unlike the monochrome mask
// above.
TEST_F(CombineTest, ColourMaskIsConvertedAndLeftAlone) {
    HGLOBAL maskDib = MakeDib(DibSpec{2, 1, 24}, [](int x, int) { return x == 0 ? 0xFFFFFFu : 0u; });
    HBITMAP colourMask = ConvertDIBToBitmap(maskDib);
    std::vector<uint8_t> before(8), after(8);
    GetBitmapBits(colourMask, 8, before.data());
    HBITMAP dest = Mono({"..", ".."});
    HBITMAP source = Mono({"##", "##"});
    HBITMAP mask = colourMask;
    // The colour mask is 2 x 1, the source 2 x 2: sizes differ.
    EXPECT_FALSE(CombineBMP(0, 0, &dest, source, mask, 0));
    EXPECT_EQ(ImageLastError, 501u);
    HBITMAP source1 = Mono({"##"});
    // Only mask column 0 is white, so only source pixel (0, 0) lands, at (0, 1).
    ASSERT_TRUE(CombineBMP(0, 1, &dest, source1, mask, 0));
    EXPECT_EQ(Rows(dest), (std::vector<std::string>{"..", "#."}));
    GetBitmapBits(colourMask, 8, after.data());
    EXPECT_EQ(before, after);
    for (HBITMAP b : {colourMask, dest, source, source1}) DeleteObject(b);
    GlobalFree(maskDib);
}

// A null source gives 506. Failing the first GlobalAlloc or CreateBitmap of the copy gives 507 and
// leaves dest null. With a mask, failing any of the first four BitBlt calls, or the third
// CreateCompatibleDC, gives FALSE.
TEST_F(CombineTest, BitmapFailureCodes) {
    HBITMAP source = Mono({"#"});
    HBITMAP dest = nullptr;
    EXPECT_FALSE(CombineBMP(0, 0, &dest, nullptr, nullptr, 0));
    EXPECT_EQ(ImageLastError, 506u);
    gt::FailNth(gt::Fault::GlobalAlloc, 1);
    EXPECT_FALSE(CombineBMP(0, 0, &dest, source, nullptr, 0));
    EXPECT_EQ(ImageLastError, 507u);
    EXPECT_EQ(dest, nullptr);
    gt::FailNth(gt::Fault::CreateBitmap, 1);
    EXPECT_FALSE(CombineBMP(0, 0, &dest, source, nullptr, 0));
    EXPECT_EQ(ImageLastError, 507u);
    // A failing raster operation gives 0 without a code.
    dest = Mono({"."});
    // The code is zeroed first, so the check shows the failed BitBlt sets none.
    ImageLastError = 0;
    gt::FailNth(gt::Fault::BitBlt, 1);
    EXPECT_FALSE(CombineBMP(0, 0, &dest, source, nullptr, 0));
    EXPECT_EQ(ImageLastError, 0u);
    HBITMAP mask = Mono({"#"});
    for (int nth = 1; nth <= 4; ++nth) {
        gt::FailNth(gt::Fault::BitBlt, nth);
        EXPECT_FALSE(CombineBMP(0, 0, &dest, source, mask, 0)) << nth;
        gt::ClearFaults();
    }
    gt::FailNth(gt::Fault::CreateCompatibleDC, 3);
    EXPECT_FALSE(CombineBMP(0, 0, &dest, source, mask, 0));
    for (HBITMAP b : {source, dest, mask}) DeleteObject(b);
}

// 1-bit DIBs drawn as rows of '#' and '.', top row first.
HGLOBAL MonoDib(const std::vector<std::string>& rows) {
    // DIB row 0 is the bottom, so index h-1-row picks the drawn line; DibRows reads back from the
    // top.
    const int h = int(rows.size());
    return MakeDib(DibSpec{int(rows[0].size()), h, 1, BlackWhite()},
                   [&](int x, int row) { return rows[size_t(h - 1 - row)][size_t(x)] == '#' ? 1u : 0u; });
}

std::vector<std::string> DibRows(HGLOBAL dib) {
    BITMAPINFOHEADER h = DibHeader(dib);
    std::vector<std::string> rows;
    for (int y = h.biHeight - 1; y >= 0; --y) {
        std::string r;
        for (int x = 0; x < h.biWidth; ++x) r += DibPixel(dib, x, y) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

// A first call yields a block byte-identical to the source. The masked paste of white at (2, 0)
// sets (3, 0) and (2, 1), the latter already set. The caller's mask DIB keeps its bytes.
TEST_F(CombineTest, DibsThroughBitmaps) {
    HGLOBAL source = MonoDib({"#.", "##"});
    HGLOBAL dest = nullptr;
    ASSERT_TRUE(CombineDIB(0, 0, &dest, source, nullptr, 0));
    EXPECT_EQ(BlockBytes(dest), BlockBytes(source));
    HGLOBAL canvas = MonoDib({"....", "....", "...."});
    ASSERT_TRUE(CombineDIB(1, 1, &canvas, source, nullptr, 0));
    EXPECT_EQ(DibRows(canvas), (std::vector<std::string>{"....", ".#..", ".##."}));
    HGLOBAL mask = MonoDib({".#", "#."});
    HGLOBAL white = MonoDib({"##", "##"});
    ASSERT_TRUE(CombineDIB(2, 0, &canvas, white, mask, 0));
    EXPECT_EQ(DibRows(canvas), (std::vector<std::string>{"...#", ".##.", ".##."}));
    HGLOBAL maskAsMade = MonoDib({".#", "#."});
    EXPECT_EQ(BlockBytes(mask), BlockBytes(maskAsMade));  // the caller's DIB mask is untouched
    for (HGLOBAL h : {source, dest, canvas, mask, white, maskAsMade}) GlobalFree(h);
}

// Bytes 40 to 47 follow the 40-byte header and must stay black then white: only the canvas's two
// table entries are filled.
TEST_F(CombineTest, PaletteScreenFillsOnlyTheDestinationsOwnTableEntries) {
    // The system palette has 256 entries; a 1-bit destination has room for 2.
    gt::SetScreenFormat(8);
    HGLOBAL canvas = MonoDib({"...", "..."});
    HGLOBAL source = MonoDib({"#.", "##"});
    ASSERT_TRUE(CombineDIB(1, 0, &canvas, source, nullptr, 0));
    EXPECT_EQ(DibRows(canvas), (std::vector<std::string>{".#.", ".##"}));
    auto bytes = BlockBytes(canvas);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 48), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    for (HGLOBAL h : {canvas, source}) GlobalFree(h);
}

// biSizeImage may be 0 for an uncompressed DIB. The copy must then size the pixels from the rows
// and still match byte for byte.
TEST_F(CombineTest, DibFirstCopyKeepsRowsWhenTheImageSizeFieldIsZero) {
    HGLOBAL source = MakeDib(DibSpec{5, 3, 8, Greys(256)}, Noise(8, 4));
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(source));
    h->biSizeImage = 0;
    GlobalUnlock(source);
    HGLOBAL dest = nullptr;
    ASSERT_TRUE(CombineDIB(0, 0, &dest, source, nullptr, 0));
    EXPECT_EQ(BlockBytes(dest), BlockBytes(source));
    GlobalFree(dest);
    GlobalFree(source);
}

TEST_F(CombineTest, DibFailureCodes) {
    HGLOBAL source = MonoDib({"#."});
    auto rle = BlockBytes(source);
    // Offset 16 is biCompression, after biSize, biWidth, biHeight, biPlanes and biBitCount.
    rle[16] = BI_RLE8;
    HGLOBAL compressed = DibFromBytes(rle);
    // A zero-byte block, which the table expects to fail locking with 505.
    HGLOBAL discarded = GlobalAlloc(GHND, 0);
    struct Case {
        const char* what;
        HGLOBAL source;
        gt::Fault fault;
        int nth;
        uint32_t code;
    } firstCopy[] = {
        {"null source", nullptr, gt::Fault::Count, 0, 506},
        {"unlockable source", discarded, gt::Fault::Count, 0, 505},
        {"compressed", compressed, gt::Fault::Count, 0, 508},
        {"no memory for the copy", source, gt::Fault::GlobalAlloc, 1, 504},
        {"copy cannot be locked", source, gt::Fault::GlobalLock, 2, 505},
    };
    // Fault::Count with nth 0 injects no fault. First-copy failures report codes 504 to 508 and
    // must leave dest null.
    for (const Case& c : firstCopy) {
        if (c.nth) gt::FailNth(c.fault, c.nth);
        HGLOBAL dest = nullptr;
        EXPECT_FALSE(CombineDIB(0, 0, &dest, c.source, nullptr, 0)) << c.what;
        EXPECT_EQ(ImageLastError, c.code) << c.what;
        EXPECT_EQ(dest, nullptr) << c.what;
        gt::ClearFaults();
    }
    // Once a destination exists, a compressed source or an unlockable mask gives 510. A 1 x 2
    // source with a 2 x 1 mask gives the size code 501.
    HGLOBAL canvas = MonoDib({"..", ".."});
    EXPECT_FALSE(CombineDIB(0, 0, &canvas, compressed, nullptr, 0));
    EXPECT_EQ(ImageLastError, 510u);
    EXPECT_FALSE(CombineDIB(0, 0, &canvas, source, discarded, 0));
    EXPECT_EQ(ImageLastError, 510u);
    HGLOBAL tall = MonoDib({"#", "#"});
    EXPECT_FALSE(CombineDIB(0, 0, &canvas, tall, source, 0));
    EXPECT_EQ(ImageLastError, 501u);
    for (HGLOBAL h : {source, compressed, discarded, canvas, tall}) GlobalFree(h);
}

}  // namespace
}  // namespace grellow::test
