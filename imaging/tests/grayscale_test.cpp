// Mono to greyscale: small images worked out by hand from the kernels, the edge rules and every failure code.
#include <gtest/gtest.h>

#include <cstring>
#include "imaging/grellow.h"
#include "platform/gdi/testing.h"
#include "support/dib_builder.h"

namespace grellow::test {
namespace {

using Rows = std::vector<std::vector<uint8_t>>;  // memory rows of output bytes (row padding included)

// A 1-bit DIB from raw row bytes (memory order), table black, white unless given.
HGLOBAL MonoDib(int width, const std::vector<std::vector<uint8_t>>& rows, std::vector<RGBQUAD> table = BlackWhite()) {
    const size_t rowBytes = size_t(((width + 31) / 32) * 4);
    std::vector<uint8_t> bytes(48 + rowBytes * rows.size(), 0);
    // Positive height means bottom-up rows. The header gives one plane, one bit per pixel, BI_RGB
    // and biClrUsed 2. The 3780 and 7560 resolutions are checked later to reach the result
    // unchanged.
    BITMAPINFOHEADER h{40, width, LONG(rows.size()), 1, 1, BI_RGB, DWORD(rowBytes * rows.size()), 3780, 7560, 2, 0};
    std::memcpy(bytes.data(), &h, 40);
    std::memcpy(bytes.data() + 40, table.data(), 8);
    // Rows are copied in memory order into a zero-filled buffer, so a row given with fewer bytes
    // than rowBytes leaves the rest of its padding clear.
    for (size_t y = 0; y < rows.size(); ++y) std::memcpy(bytes.data() + 48 + y * rowBytes, rows[y].data(), rows[y].size());
    return DibFromBytes(bytes);
}

// Reads an 8-bit result as memory rows with their padding bytes, so a test also sees what the
// conversion wrote past the last pixel.
Rows GreyRows(HGLOBAL grey) {
    auto bytes = BlockBytes(grey);
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes.data(), 40);
    // Eight-bit rows round up to whole words: width 5 gives ((40 + 31) / 32) * 4 = 8 bytes.
    const size_t rowBytes = size_t(((h.biWidth * 8 + 31) / 32) * 4);
    Rows rows;
    for (int y = 0; y < h.biHeight; ++y) {
        // Pixels start after the header and a full 256-entry grey table (1024 bytes), the layout
        // ResultHeaderGreyTableAndBlockSize checks.
        const uint8_t* r = bytes.data() + 40 + 1024 + size_t(y) * rowBytes;
        rows.emplace_back(r, r + rowBytes);
    }
    return rows;
}

class GrayscaleTest : public ::testing::Test {
protected:
    void SetUp() override { kx::gdi::testing::Reset(); }
    void TearDown() override { kx::gdi::testing::Reset(); }

    // Takes ownership of source and frees it with the result. On a null result it returns no rows,
    // so the comparison fails instead of reading a missing block.
    Rows Convert(HGLOBAL source, int mode) {
        HGLOBAL grey = ConvertMonoDIBtoGrayscale(source, mode);
        EXPECT_NE(grey, nullptr);
        EXPECT_EQ(ImageLastError, 0u);
        Rows rows = grey ? GreyRows(grey) : Rows{};
        if (grey) GlobalFree(grey);
        GlobalFree(source);
        return rows;
    }
};

// 0xB0 reads as bits 1,0,1,1 and 0x60 as 0,1,1,0, so under a black-then-white table each set bit
// becomes 255. RGBQUAD lists blue, green, red, so the second call's table puts white at index 0.
TEST_F(GrayscaleTest, ModeZeroExpandsBitsAndThePaddingBitsWithThem) {
    // Width 3: output rows of 4 bytes; column 3 is source padding (set in row 0).
    EXPECT_EQ(Convert(MonoDib(3, {{0xB0}, {0x60}}), 0), (Rows{{255, 0, 255, 255}, {0, 255, 255, 0}}));
    // Colour 0 white: the bits are inverted so that white stays 255.
    EXPECT_EQ(Convert(MonoDib(3, {{0xA0}}, {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}}), 0),
              (Rows{{0, 255, 0, 255}}));
}

// The weights are 99 at the centre, 31 at the sides and 8 at the corners, summing 99 + 4*31 + 4*8
// = 255. 0x20 sets column 2 of memory row 1, and the weights appear around column 2 of output row
// 2.
TEST_F(GrayscaleTest, ThreeByThreeSinglePixelIsCentredOneRowAbove) {
    EXPECT_EQ(Convert(MonoDib(5, {{0}, {0x20}, {0}, {0}}), 1), (Rows{{0, 0, 0, 0, 0, 0, 0, 0},
                                                                        {0, 8, 31, 8, 0, 0, 0, 0},
                                                                        {0, 31, 99, 31, 0, 0, 0, 0},
                                                                        {0, 8, 31, 8, 0, 0, 0, 0}}));
}

// Output row r reads source rows r-2, r-1 and r, with r-1 as centre. Row 0 sees the pixel three
// times: 31 + 99 + 31 = 161 at column 0 and 8 + 31 + 8 = 47 at column 1. Row 1 reads rows -1, 0,
// 1, giving 31 + 99 = 130 and 8 + 31 = 39.
TEST_F(GrayscaleTest, RowsBeforeTheFirstCountAsTheFirst) {
    // A pixel at column 0 of row 0 is also rows -1 and -2; virtual column -1 is pixel 3 (clear).
    EXPECT_EQ(Convert(MonoDib(5, {{0x80}, {0}, {0}}), 1),
              (Rows{{161, 47, 0, 0, 0, 0, 0, 0}, {130, 39, 0, 0, 0, 0, 0, 0}, {31, 8, 0, 0, 0, 0, 0, 0}}));
}

// In a one-row image all three kernel rows read the same row, so a lone pixel gives column sums
// 47, 161, 47. 0x08 sets column 4, and output column 7 gets 47 again through virtual column 8.
TEST_F(GrayscaleTest, VirtualColumnsRepeatTheEdgeGroupsOfFour) {
    // Width 8, one row: column 8 is a copy of column 4, column -1 a copy of column 3.
    EXPECT_EQ(Convert(MonoDib(8, {{0x08}}), 1), (Rows{{0, 0, 0, 47, 161, 47, 0, 47}}));
    // 0x10 sets column 3, so output column 0 gets 47 through virtual column -1.
    EXPECT_EQ(Convert(MonoDib(8, {{0x10}}), 1), (Rows{{47, 0, 47, 161, 47, 0, 0, 0}}));
    // Width 5: padding bit 5 reaches output column 4.
    EXPECT_EQ(Convert(MonoDib(5, {{0x04}}), 1), (Rows{{0, 0, 0, 0, 47, 0, 0, 0}}));
}

// Read off the first result, the 5 x 5 weight rows are 0 3 7 3 0, then 3 16 25 16 3, then 7 25 39
// 25 7, then the first two again. They sum 13 + 63 + 103 + 63 + 13 = 255. Output column 0 shows 6
// and 14 because column 2 reaches it twice, doubling 3 and 7.
TEST_F(GrayscaleTest, FiveByFiveKernelAndTheLoweredModes) {
    // Column 2 is also virtual column -2, which reaches output column 0.
    EXPECT_EQ(Convert(MonoDib(5, {{0}, {0x20}, {0}, {0}, {0}, {0}}), 2), (Rows{{0, 0, 0, 0, 0, 0, 0, 0},
                                                                                  {0, 3, 7, 3, 0, 0, 0, 0},
                                                                                  {6, 16, 25, 16, 3, 0, 0, 0},
                                                                                  {14, 25, 39, 25, 7, 0, 0, 0},
                                                                                  {6, 16, 25, 16, 3, 0, 0, 0},
                                                                                  {0, 3, 7, 3, 0, 0, 0, 0}}));
    // One row high: mode 2 becomes plain expansion.
    EXPECT_EQ(Convert(MonoDib(3, {{0x40}}), 2), (Rows{{0, 255, 0, 0}}));
    // Five rows high: mode 2 becomes the 3 x 3 kernel.
    EXPECT_EQ(Convert(MonoDib(5, {{0}, {0x20}, {0}, {0}, {0}}), 2), (Rows{{0, 0, 0, 0, 0, 0, 0, 0},
                                                                             {0, 8, 31, 8, 0, 0, 0, 0},
                                                                             {0, 31, 99, 31, 0, 0, 0, 0},
                                                                             {0, 8, 31, 8, 0, 0, 0, 0},
                                                                             {0, 0, 0, 0, 0, 0, 0, 0}}));
}

// Each kernel's weights sum to 255, so a fully set neighbourhood gives exactly 255. Seven rows
// keep mode 2 clear of the one-row and five-row cases where it is lowered.
TEST_F(GrayscaleTest, AllSetIsWhiteInsideAndAllClearIsBlack) {
    for (int mode : {0, 1, 2}) {
        Rows set = Convert(MonoDib(8, Rows(7, {0xFF})), mode);
        for (auto& row : set)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x], 255) << "mode " << mode;
        Rows clear = Convert(MonoDib(8, Rows(7, {0x00})), mode);
        for (auto& row : clear)
            for (uint8_t v : row) EXPECT_EQ(v, 0) << "mode " << mode;
    }
}

// A 5 x 2 source with one set bit. The result must keep width, height and resolutions and become 8
// bits per pixel. Its image is 16 bytes (two 8-byte rows), with a 256-entry grey table and
// biClrUsed 0.
TEST_F(GrayscaleTest, ResultHeaderGreyTableAndBlockSize) {
    HGLOBAL source = MonoDib(5, {{0x20}, {0}});
    HGLOBAL grey = ConvertMonoDIBtoGrayscale(source, 1);
    ASSERT_NE(grey, nullptr);
    auto bytes = BlockBytes(grey);
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes.data(), 40);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 5);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biSizeImage, 16u);
    EXPECT_EQ(h.biXPelsPerMeter, 3780);
    EXPECT_EQ(h.biYPelsPerMeter, 7560);
    EXPECT_EQ(h.biClrUsed, 0u);
    // Entry i must hold i in blue, green and red and 0 in the reserved byte.
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = bytes.data() + 40 + 4 * i;
        EXPECT_TRUE(e[0] == i && e[1] == i && e[2] == i && e[3] == 0) << i;
    }
    // The expected total is 40 + 1024 + 16 + ((71 * 5) / 32) * 4 = 40 + 1024 + 16 + 44 = 1124
    // bytes.
    EXPECT_EQ(bytes.size(), 40u + 1024 + 16 + ((5 * 8 + 31) * 5 / 32) * 4);
    GlobalFree(grey);
    GlobalFree(source);
}

// Each case presets ImageLastError to 12345 so a stale value cannot pass. It compares live global
// blocks before and after, so a block kept on an early return shows up.
TEST_F(GrayscaleTest, EveryFailureStoresItsCodeAndLeaksNothing) {
    // Builds a 40-byte header, 8 zero table bytes and 64 zero image bytes, so only the header
    // fields differ between cases.
    auto header = [](WORD bpp, DWORD compression, LONG w, LONG hgt) {
        std::vector<uint8_t> b(48 + 64, 0);
        BITMAPINFOHEADER h{40, w, hgt, 1, bpp, compression, 0, 0, 0, 0, 0};
        std::memcpy(b.data(), &h, 40);
        return DibFromBytes(b);
    };
    // A 12-byte core header for a 4 x 2 one-bit image, rejected with code 8 even though table and
    // pixel bytes follow.
    std::vector<uint8_t> core(12 + 8 + 8, 0);
    BITMAPCOREHEADER ch{12, 4, 2, 1, 1};
    std::memcpy(core.data(), &ch, 12);
    struct Case {
        const char* what;
        HGLOBAL dib;
        int mode;
        uint32_t code;
    } cases[] = {
        {"null handle", nullptr, 0, 8},
        {"unlockable (discarded) block", GlobalAlloc(GHND, 0), 0, 17},
        {"12-byte core header", DibFromBytes(core), 0, 8},
        {"8 bits per pixel", header(8, BI_RGB, 4, 2), 0, 18},
        {"compressed", header(1, BI_RLE8, 4, 2), 0, 18},
        {"zero width", header(1, BI_RGB, 0, 2), 0, 19},
        {"zero height", header(1, BI_RGB, 4, 0), 0, 19},
        {"mode 3", header(1, BI_RGB, 4, 2), 3, 8},
        {"mode -1", header(1, BI_RGB, 4, 2), -1, 8},
        {"rows past the block", header(1, BI_RGB, 4000, 2000), 0, 8},
        {"top-down rows", header(1, BI_RGB, 4, -2), 0, 8},
    };
    for (const Case& c : cases) {
        long live = kx::gdi::testing::LiveGlobalBlocks();
        ImageLastError = 12345;
        EXPECT_EQ(ConvertMonoDIBtoGrayscale(c.dib, c.mode), nullptr) << c.what;
        EXPECT_EQ(ImageLastError, c.code) << c.what;
        EXPECT_EQ(kx::gdi::testing::LiveGlobalBlocks(), live) << c.what;
        // Equal block counts also show the call did not free its input, so each case's block is
        // freed here.
        if (c.dib) GlobalFree(c.dib);
    }
}

// FailNth(kind, n) makes the nth call of that kind fail. Allocation failures store 1 and lock
// failures 17, whichever block they hit.
TEST_F(GrayscaleTest, AllocationAndLockFailures) {
    using kx::gdi::testing::Fault;
    // Eight wide and six rows high with columns 3 and 4 set. The call leaves its source in place,
    // so one block serves every case and is freed at the end.
    HGLOBAL source = MonoDib(8, Rows(6, {0x18}));
    struct Case {
        Fault kind;
        int nth;
        int mode;
        uint32_t code;
    } cases[] = {
        {Fault::GlobalAlloc, 1, 0, 1},   // the result
        {Fault::GlobalAlloc, 2, 2, 1},   // the work rows
        {Fault::GlobalLock, 2, 0, 17},   // the result
        {Fault::GlobalLock, 3, 1, 17},   // the work rows
    };
    for (const Case& c : cases) {
        long live = kx::gdi::testing::LiveGlobalBlocks();
        kx::gdi::testing::FailNth(c.kind, c.nth);
        EXPECT_EQ(ConvertMonoDIBtoGrayscale(source, c.mode), nullptr);
        EXPECT_EQ(ImageLastError, c.code);
        EXPECT_EQ(kx::gdi::testing::LiveGlobalBlocks(), live);
        // Clears the injected failure so it cannot carry into the next case.
        kx::gdi::testing::ClearFaults();
    }
    GlobalFree(source);
}

}  // namespace
}  // namespace grellow::test
