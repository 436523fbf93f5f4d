// The library frame (version text, entry point, error word) and the palette exports.
#include <gtest/gtest.h>

#include <cstring>
#include "imaging/core/frame.h"
#include "imaging/grellow.h"
#include "platform/gdi/testing.h"
#include "support/dib_builder.h"

namespace grellow::test {
namespace {

namespace gt = kx::gdi::testing;

// Fault and screen settings in the testing layer are reset around every test.
class FramePaletteTest : public ::testing::Test {
protected:
    void SetUp() override { gt::Reset(); }
    void TearDown() override { gt::Reset(); }
};

TEST_F(FramePaletteTest, VersionTextIsCutToTheSizeGiven) {
    struct Case {
        int size;
        std::string want;  // bytes written; the rest of the buffer keeps its '#'
    } cases[] = {{0, ""}, {-5, ""}, {5, "Versi"}, {11, "Version 4.9"},
                 {12, std::string("Version 4.9\0", 12)}, {20, std::string("Version 4.9\0", 12)}};
    // The buffer is pre-filled with '#' so the check can tell which bytes GetImageVersion wrote.
    // Sizes of 0 or below write nothing. Sizes under 12 cut the text with no terminator. Sizes of
    // 12 or more write the 11 characters plus NUL and nothing past them.
    for (const Case& c : cases) {
        char buffer[24];
        std::memset(buffer, '#', sizeof buffer);
        GetImageVersion(buffer, c.size);
        EXPECT_EQ(std::string(buffer, c.want.size()), c.want) << c.size;
        // The byte just past the expected output must still be '#'.
        EXPECT_EQ(buffer[c.want.size()], '#') << c.size;
    }
    // A null buffer with a positive size must return without writing.
    GetImageVersion(nullptr, 12);  // no buffer: nothing happens
}

TEST_F(FramePaletteTest, EntryPointRefusesSecondAttachOnlyOnThe9xFamily) {
    // Each state object carries what earlier calls on it did, so the calls below depend on their
    // order.
    LibraryState nt, win9x;
    EXPECT_TRUE(LibraryEntry(nt, EntryReason::ProcessAttach, false));
    EXPECT_TRUE(LibraryEntry(nt, EntryReason::ProcessAttach, false));
    EXPECT_TRUE(LibraryEntry(win9x, EntryReason::ProcessAttach, true));
    // On the 9x path a second process attach is refused, and so is a detach after the one detach
    // that matched the attach.
    EXPECT_FALSE(LibraryEntry(win9x, EntryReason::ProcessAttach, true));
    EXPECT_TRUE(LibraryEntry(win9x, EntryReason::ProcessDetach, true));
    // The NT path accepts repeated attaches and detaches alike.
    EXPECT_FALSE(LibraryEntry(win9x, EntryReason::ProcessDetach, true));
    EXPECT_TRUE(LibraryEntry(nt, EntryReason::ProcessDetach, false));
    EXPECT_TRUE(LibraryEntry(nt, EntryReason::ProcessDetach, false));
    EXPECT_TRUE(LibraryEntry(win9x, EntryReason::ThreadAttach, true));
    EXPECT_TRUE(LibraryEntry(win9x, EntryReason::ThreadDetach, true));
    // An unknown reason value returns false.
    EXPECT_FALSE(LibraryEntry(nt, static_cast<EntryReason>(7), false));
}

TEST_F(FramePaletteTest, CodesStayUntilOverwrittenAndOnlyTheResettersClearThem) {
    HGLOBAL dib = MakeDib(DibSpec{4, 4, 8, Greys(256)}, Noise(8, 3));
    // A null DIB stores 506.
    EXPECT_EQ(RotateDIB90(nullptr), nullptr);
    EXPECT_EQ(ImageLastError, 506u);
    // A successful flip leaves 506 in place.
    HGLOBAL flipped = FlipDIBVertical(dib);  // succeeds and stores nothing
    ASSERT_NE(flipped, nullptr);
    // ConvertBitmapToDIB fails on null without storing a code, so 506 remains.
    HGLOBAL converted = ConvertBitmapToDIB(nullptr, nullptr);
    EXPECT_EQ(converted, nullptr);
    EXPECT_EQ(ImageLastError, 506u);
    // RotateDIB90 clears the code on entry, so its success leaves 0.
    HGLOBAL turned = RotateDIB90(dib);  // resets on entry
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(ImageLastError, 0u);
    for (HGLOBAL h : {dib, flipped, turned}) GlobalFree(h);
}

TEST_F(FramePaletteTest, PaletteSizeFollowsTheColourCountRule) {
    // The fields are size 40, 3 × 3 pixels, 1 plane, 4 bits, BI_RGB, and the remaining counts 0.
    BITMAPINFOHEADER h{40, 3, 3, 1, 4, BI_RGB, 0, 0, 0, 0, 0};
    // With biClrUsed 0 the count comes from the depth: 4 bits gives 16 × 4 = 64, and 1 bit gives 2
    // × 4 = 8.
    EXPECT_EQ(PaletteSize(&h), 64u);
    h.biBitCount = 1;
    EXPECT_EQ(PaletteSize(&h), 8u);
    h.biBitCount = 24;
    EXPECT_EQ(PaletteSize(&h), 0u);
    // A nonzero biClrUsed overrides the depth, even at 24 bits: 5 × 4 = 20.
    h.biClrUsed = 5;
    EXPECT_EQ(PaletteSize(&h), 20u);
    // A core header has 3-byte entries: 256 × 3 = 768 at 8 bits.
    BITMAPCOREHEADER core{12, 3, 3, 1, 8};
    EXPECT_EQ(PaletteSize(&core), 768u);
    EXPECT_EQ(PaletteSize(nullptr), 0u);
}

TEST_F(FramePaletteTest, InvertDIBPaletteTwiceRestoresAndRefusesOthers) {
    std::vector<RGBQUAD> table = DistinctColours(16);
    // The reserved byte is set nonzero to show that inversion leaves it untouched.
    table[3].rgbReserved = 9;
    HGLOBAL dib = MakeDib(DibSpec{5, 3, 4, table}, Noise(4, 2));
    auto before = BlockBytes(dib);
    ASSERT_TRUE(InvertDIBPalette(dib));
    auto once = BlockBytes(dib);
    // Each colour byte becomes 255 minus itself.
    EXPECT_EQ(once[40 + 4 * 3], 255 - before[40 + 4 * 3]);
    EXPECT_EQ(once[40 + 4 * 3 + 3], 9);  // reserved byte kept
    // The 4-bit table is 64 bytes, so the pixels start at byte 104 and must not change.
    EXPECT_TRUE(std::equal(before.begin() + 40 + 64, before.end(), once.begin() + 40 + 64));  // pixels untouched
    ASSERT_TRUE(InvertDIBPalette(dib));
    EXPECT_EQ(BlockBytes(dib), before);

    // The block holds a 12-byte core header, two 3-byte entries and one 4-byte row.
    std::vector<uint8_t> core(12 + 6 + 4, 0);
    BITMAPCOREHEADER ch{12, 1, 1, 1, 1};
    std::memcpy(core.data(), &ch, 12);
    HGLOBAL coreDib = DibFromBytes(core);
    HGLOBAL discarded = GlobalAlloc(GHND, 0);
    // A core-header DIB, a null handle and a zero-size block are all refused.
    EXPECT_FALSE(InvertDIBPalette(coreDib));
    EXPECT_FALSE(InvertDIBPalette(nullptr));
    EXPECT_FALSE(InvertDIBPalette(discarded));
    // A true-colour DIB has no table, so the call succeeds and the block is unchanged.
    HGLOBAL trueColour = MakeDib(DibSpec{2, 2, 24}, Noise(24, 1));
    auto tc = BlockBytes(trueColour);
    EXPECT_TRUE(InvertDIBPalette(trueColour));
    EXPECT_EQ(BlockBytes(trueColour), tc);
    for (HGLOBAL h : {dib, coreDib, discarded, trueColour}) GlobalFree(h);
}

std::vector<PALETTEENTRY> Entries(HPALETTE palette) {
    WORD n = 0;
    // GetObject on a palette writes its entry count as a WORD. That count then sizes the
    // GetPaletteEntries read.
    GetObject(palette, sizeof n, &n);
    std::vector<PALETTEENTRY> e(n);
    GetPaletteEntries(palette, 0, n, e.data());
    return e;
}

bool Same(const PALETTEENTRY& e, BYTE r, BYTE g, BYTE b) { return e.peRed == r && e.peGreen == g && e.peBlue == b; }

TEST_F(FramePaletteTest, CreateDIBPaletteFromTheTableOrTheColourCube) {
    HGLOBAL trueColour = MakeDib(DibSpec{3, 3, 24}, Noise(24, 1));
    // With no colour table, the palette is a 3-3-2 cube: red in the low 3 bits in steps of 32,
    // green in the next 3 bits (e[8] is green 32), blue in the top 2 bits in steps of 64.
    HPALETTE cube = CreateDIBPalette(trueColour);
    ASSERT_NE(cube, nullptr);
    auto e = Entries(cube);
    ASSERT_EQ(e.size(), 256u);
    EXPECT_TRUE(Same(e[0], 0, 0, 0));
    EXPECT_TRUE(Same(e[1], 32, 0, 0));
    EXPECT_TRUE(Same(e[8], 0, 32, 0));
    EXPECT_TRUE(Same(e[64], 0, 0, 64));
    // 254 is red 6, green 7, blue 3, which gives 192, 224 and 192.
    EXPECT_TRUE(Same(e[254], 192, 224, 192));
    // By the cube rule the last entry would be 224, 224, 192; the test expects white instead.
    EXPECT_TRUE(Same(e[255], 255, 255, 255));
    DeleteObject(cube);

    // The palette gets exactly as many entries as the 7-entry table, not 256.
    HGLOBAL eight = MakeDib(DibSpec{3, 3, 8, DistinctColours(7)}, [](int, int) { return 1u; });
    HPALETTE fromTable = CreateDIBPalette(eight);
    e = Entries(fromTable);
    ASSERT_EQ(e.size(), 7u);
    EXPECT_TRUE(Same(e[6], DistinctColours(7)[6].rgbRed, DistinctColours(7)[6].rgbGreen, DistinctColours(7)[6].rgbBlue));
    DeleteObject(fromTable);

    // A core header's table has three bytes per entry.
    std::vector<uint8_t> core{12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 10, 20, 30, 40, 50, 60, 0x80, 0, 0, 0};
    HGLOBAL coreDib = DibFromBytes(core);
    HPALETTE corePalette = CreateDIBPalette(coreDib);
    e = Entries(corePalette);
    ASSERT_EQ(e.size(), 2u);
    // Entries are stored blue, green, red, so the bytes 10, 20, 30 read as red 30.
    EXPECT_TRUE(Same(e[0], 30, 20, 10));
    EXPECT_TRUE(Same(e[1], 60, 50, 40));
    DeleteObject(corePalette);

    HGLOBAL discarded = GlobalAlloc(GHND, 0);
    // A null handle and a zero-size block both give null.
    EXPECT_EQ(CreateDIBPalette(nullptr), nullptr);
    EXPECT_EQ(CreateDIBPalette(discarded), nullptr);
    ImageLastError = 0;
    // A failing GlobalAlloc and a failing CreatePalette both store code 10.
    gt::FailNth(gt::Fault::GlobalAlloc, 1);
    EXPECT_EQ(CreateDIBPalette(eight), nullptr);
    EXPECT_EQ(ImageLastError, 10u);
    ImageLastError = 0;
    gt::FailNth(gt::Fault::CreatePalette, 1);
    EXPECT_EQ(CreateDIBPalette(eight), nullptr);
    EXPECT_EQ(ImageLastError, 10u);
    for (HGLOBAL h : {trueColour, eight, coreDib, discarded}) GlobalFree(h);
    // The failed attempts leave no GDI objects alive.
    EXPECT_EQ(gt::LiveGdiObjects(), 0);
}

TEST_F(FramePaletteTest, CurrentAndSystemPaletteByScreen) {
    // A true-colour screen has no palette.
    EXPECT_EQ(GetCurrentPalette(), nullptr);
    // The true-colour screen has no palette, which stores code 10. GetSystemPalette returns FALSE
    // on that screen.
    EXPECT_EQ(ImageLastError, 10u);
    RGBQUAD entries[256];
    EXPECT_FALSE(GetSystemPalette(entries));
    // A failing GetDC stores code 2 instead.
    gt::FailNth(gt::Fault::GetDC, 1);
    EXPECT_EQ(GetCurrentPalette(), nullptr);
    EXPECT_EQ(ImageLastError, 2u);

    // An 8-bit screen carries a realisable 256-entry palette.
    gt::SetScreenFormat(8);
    HPALETTE palette = GetCurrentPalette();
    ASSERT_NE(palette, nullptr);
    auto e = Entries(palette);
    ASSERT_EQ(e.size(), 256u);
    EXPECT_TRUE(Same(e[37], 36, 36 * 1, 85));  // the 3-3-2 default: 37 = red 1, green 1, blue 1
    DeleteObject(palette);
    ASSERT_TRUE(GetSystemPalette(entries));
    // The system palette copy gives the same colour, with the reserved byte 0.
    EXPECT_TRUE(entries[37].rgbRed == 36 && entries[37].rgbGreen == 36 && entries[37].rgbBlue == 85 && entries[37].rgbReserved == 0);
    // A null buffer returns FALSE.
    EXPECT_FALSE(GetSystemPalette(nullptr));
    // A failing GlobalAlloc on the palette screen stores code 10.
    gt::FailNth(gt::Fault::GlobalAlloc, 1);
    EXPECT_EQ(GetCurrentPalette(), nullptr);
    EXPECT_EQ(ImageLastError, 10u);

    gt::SetScreenFormat(4);  // 16 fixed colours, no palette to realise
    palette = GetCurrentPalette();
    ASSERT_NE(palette, nullptr);
    e = Entries(palette);
    ASSERT_EQ(e.size(), 16u);
    // Index 9 is pure red, as in the 16-colour table at the top of the conversion tests.
    EXPECT_TRUE(Same(e[9], 255, 0, 0));
    DeleteObject(palette);
    // The 16-colour screen has a fixed palette, so there is no system palette to read and the call
    // returns FALSE.
    EXPECT_FALSE(GetSystemPalette(entries));
    // Every palette and device context from the calls above has been released.
    EXPECT_EQ(gt::LiveGdiObjects(), 0);
    EXPECT_EQ(gt::LiveDeviceContexts(), 0);
}

}  // namespace
}  // namespace grellow::test
