// The GDI layer's own rules: global blocks, selection, raster operations and the DIB transfer.
#include <gtest/gtest.h>

#include <cstring>
#include "platform/gdi/gdi.h"
#include "platform/gdi/testing.h"

namespace kx::gdi {
namespace {

// Each test starts and ends on the 24-bit screen with no faults pending. Checking for zero live
// device contexts after Reset catches a test that forgot a DeleteDC or ReleaseDC.
class GdiTest : public ::testing::Test {
protected:
    void SetUp() override { testing::Reset(); }
    void TearDown() override {
        testing::Reset();
        EXPECT_EQ(testing::LiveDeviceContexts(), 0);
    }
};

TEST_F(GdiTest, GlobalBlocksLockCountDiscardedAndOversized) {
    HGLOBAL h = GlobalAlloc(GHND, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 10u);
    // GHND includes GMEM_ZEROINIT, so even the last of the 10 bytes reads 0.
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[9], 0);
    // A second lock of the same block returns the same address and raises the lock count to 2. So
    // GlobalUnlock below reports true once (count back to 1), then false at zero, and false again
    // when already unlocked.
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_TRUE(GlobalUnlock(h));   // still locked once
    EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalFree(h), nullptr);

    // A zero-byte request still yields a handle, but locking it gives null, so callers must check
    // the lock result and not only the handle.
    HGLOBAL discarded = GlobalAlloc(GHND, 0);
    ASSERT_NE(discarded, nullptr);
    EXPECT_EQ(GlobalLock(discarded), nullptr);
    GlobalFree(discarded);
    EXPECT_EQ(GlobalAlloc(GHND, size_t(1) << 31), nullptr);
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalSize(nullptr), 0u);

    // Counting starts at the next call. Call 1 succeeds, calls 2 and 3 fail (nth 2, times 2), and
    // call 4 succeeds again.
    testing::FailNth(testing::Fault::GlobalAlloc, 2, 2);
    HGLOBAL first = GlobalAlloc(GHND, 1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(GlobalAlloc(GHND, 1), nullptr);
    EXPECT_EQ(GlobalAlloc(GHND, 1), nullptr);
    HGLOBAL fourth = GlobalAlloc(GHND, 1);
    EXPECT_NE(fourth, nullptr);
    GlobalFree(first);
    GlobalFree(fourth);
}

TEST_F(GdiTest, SelectedBitmapsStayWithOneContextAndCannotBeDeleted) {
    HBITMAP b = CreateBitmap(4, 4, 1, 1, nullptr);
    HDC one = CreateCompatibleDC(nullptr), two = CreateCompatibleDC(nullptr);
    // Selecting returns the bitmap the context held before, which is non-null even for a fresh
    // memory context.
    HGDIOBJ previous = SelectObject(one, b);
    ASSERT_NE(previous, nullptr);
    // While b sits in `one`, another context cannot take it (null) and it cannot be deleted
    // (false).
    EXPECT_EQ(SelectObject(two, b), nullptr);
    EXPECT_FALSE(DeleteObject(b));
    EXPECT_FALSE(DeleteObject(previous));  // a context's own first bitmap
    // A memory context takes the format of its bitmap.
    HBITMAP compatible = CreateCompatibleBitmap(two, 2, 2);
    BITMAP d;
    GetObject(compatible, sizeof d, &d);
    // `two` still holds its own 1-bit default bitmap, so a bitmap made compatible with it is 1 bit
    // too.
    EXPECT_EQ(d.bmBitsPixel, 1);
    HDC screen = GetDC(nullptr);
    HBITMAP screenBitmap = CreateCompatibleBitmap(screen, 3, 3);
    GetObject(screenBitmap, sizeof d, &d);
    EXPECT_EQ(d.bmBitsPixel, 24);
    EXPECT_EQ(d.bmWidthBytes, 10);  // 9 bytes padded to 16 bits
    ReleaseDC(nullptr, screen);
    // Putting the previous bitmap back releases b from `one`, which is what lets the next
    // DeleteObject succeed.
    SelectObject(one, previous);
    EXPECT_TRUE(DeleteObject(b));
    DeleteDC(one);
    DeleteDC(two);
    DeleteObject(compatible);
    DeleteObject(screenBitmap);
}

TEST_F(GdiTest, RasterOperationsConvertMonochromeByTheContextColours) {
    uint8_t monoBits[2] = {0xA0, 0};  // 1 0 1 0
    HBITMAP mono = CreateBitmap(4, 1, 1, 1, monoBits);
    HBITMAP colour = CreateBitmap(4, 1, 1, 24, nullptr);
    HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
    HGDIOBJ ps = SelectObject(src, mono), pd = SelectObject(dst, colour);
    ASSERT_TRUE(BitBlt(dst, 0, 0, 4, 1, src, 0, 0, SRCCOPY));
    uint8_t out[12];
    // A 4-pixel 24-bit row is 12 bytes in blue, green, red order, so pixel 0 starts at out[0] and
    // pixel 1 at out[3].
    GetBitmapBits(colour, 12, out);
    EXPECT_EQ(out[0], 255);  // 1: the background colour, white
    EXPECT_EQ(out[3], 0);    // 0: the text colour, black
    // Colour to monochrome: only the source's background colour becomes 1.
    SelectObject(src, ps);
    SelectObject(dst, pd);
    // The pixels are white, white off by one in its first byte, black and white. Expecting 0x90 (1
    // 0 0 1) shows that only exact matches of the background become 1.
    uint8_t colourBits[12] = {255, 255, 255, 254, 255, 255, 0, 0, 0, 255, 255, 255};
    SetBitmapBits(colour, 12, colourBits);
    SelectObject(src, colour);
    SelectObject(dst, mono);
    ASSERT_TRUE(BitBlt(dst, 0, 0, 4, 1, src, 0, 0, SRCCOPY));
    GetBitmapBits(mono, 2, out);
    EXPECT_EQ(out[0] & 0xF0, 0x90);
    // AND, OR, XOR, invert, clipped at the edges.
    ASSERT_TRUE(BitBlt(dst, 0, 0, 4, 1, nullptr, 0, 0, DSTINVERT));
    GetBitmapBits(mono, 2, out);
    EXPECT_EQ(out[0] & 0xF0, 0x60);
    // The 9 by 9 request is clipped to 2 columns and 1 row. Column 2 gets 1, which is already set,
    // and column 3 ORs with 0, so the row stays 0x60.
    ASSERT_TRUE(BitBlt(dst, 2, 0, 9, 9, src, 0, 0, SRCPAINT));  // 1 0 from the source at columns 2, 3
    GetBitmapBits(mono, 2, out);
    EXPECT_EQ(out[0] & 0xF0, 0x60 | 0x20);
    // Source columns 1..3 read 0 0 1; XORed into destination columns 0..2 they flip only column 2,
    // giving 0 1 0 0.
    ASSERT_TRUE(BitBlt(dst, -1, 0, 4, 1, src, 0, 0, SRCINVERT));  // source columns 1..3 onto 0..2
    GetBitmapBits(mono, 2, out);
    EXPECT_EQ(out[0] & 0xF0, 0x60 ^ 0x20);
    EXPECT_FALSE(BitBlt(dst, 0, 0, 1, 1, src, 0, 0, 0x00AA0029));  // an operation we do not offer
    // Both original bitmaps go back before the contexts and bitmaps are deleted, because a
    // selected bitmap cannot be deleted.
    SelectObject(src, ps);
    SelectObject(dst, pd);
    DeleteDC(src);
    DeleteDC(dst);
    DeleteObject(mono);
    DeleteObject(colour);
}

TEST_F(GdiTest, DibTransferMapsToTheNearestTableEntryAndLeavesTheTable) {
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD t[2];
    } info{{40, 3, 1, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 200, 0}, {0, 0, 10, 0}}};  // dark red is entry 1
    uint8_t pixels[12] = {0, 0, 0, 0, 0, 255, 255, 255, 255};  // black, red, white (24-bit bitmap row)
    HBITMAP colour = CreateBitmap(3, 1, 1, 24, pixels);
    HDC screen = GetDC(nullptr);
    // A 3-pixel 1-bit row pads to 4 bytes. Filling them with 0xFF shows that the transfer clears
    // the pad bytes as well as setting the pixel bits.
    uint8_t row[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    auto before = info;
    ASSERT_EQ(GetDIBits(screen, colour, 0, 1, row, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 1);
    EXPECT_EQ(row[0], 0x80 | 0x00 | 0x00);  // black nearer (10,0,0): 1; red nearer (200,0,0): 0; white: 0
    EXPECT_EQ(row[1], 0);                   // padding cleared
    // Reading bits must leave the caller's header and colour table exactly as passed in.
    EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
    ASSERT_EQ(SetDIBits(screen, colour, 0, 1, row, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 1);
    uint8_t back[12];
    GetBitmapBits(colour, 12, back);
    // Byte 2 is pixel 0's red and byte 5 is pixel 1's red; each pixel comes back as the table
    // colour its bit selects.
    EXPECT_EQ(back[2], 10);   // pixel 0: entry 1
    EXPECT_EQ(back[5], 200);  // pixel 1: entry 0
    // Compressed output is not produced: the call reports 0 lines.
    info.h.biCompression = BI_RLE8;
    EXPECT_EQ(GetDIBits(screen, colour, 0, 1, row, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 0);
    ReleaseDC(nullptr, screen);
    DeleteObject(colour);
}

TEST_F(GdiTest, ReadDibFormatRefusesMalformedHeaders) {
    // The header gives width 5, height -3 (top-down) and 4 bits. A row is 20 bits, which rounds up
    // to 3 bytes and pads to 4. The 16 table entries take 64 bytes after the 40-byte header.
    BITMAPINFOHEADER h{40, 5, -3, 1, 4, BI_RGB, 0, 0, 0, 0, 0};
    DibFormat f;
    ASSERT_TRUE(ReadDibFormat(&h, sizeof h + 64, f));
    EXPECT_TRUE(f.topDown);
    EXPECT_EQ(f.height, 3u);
    EXPECT_EQ(f.rowBytes, 4u);
    EXPECT_EQ(f.colourCount, 16u);
    EXPECT_FALSE(ReadDibFormat(&h, sizeof h + 63, f));  // the table does not fit
    // 2 bits per pixel is not an accepted depth.
    h.biBitCount = 2;
    EXPECT_FALSE(ReadDibFormat(&h, 4096, f));
    h.biBitCount = 24;
    // The largest width and height make the image size exceed any block, so the header is refused
    // rather than sized.
    h.biWidth = 0x7FFFFFFF;
    h.biHeight = 0x7FFFFFFF;
    EXPECT_FALSE(ReadDibFormat(&h, 4096, f));  // rows beyond any block
    // A header size other than 40 is refused here.
    h.biSize = 41;
    EXPECT_FALSE(ReadDibFormat(&h, 4096, f));
}

}  // namespace
}  // namespace kx::gdi
