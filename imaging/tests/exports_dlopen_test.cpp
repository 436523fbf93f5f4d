// Loads the built libGrellow.so by path, finds every export by name and calls it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstring>
#include "platform/gdi/gdi.h"
#include "support/dib_builder.h"

namespace grellow::test {
namespace {

// The loaded library is owned for the lifetime of the object. RTLD_NOW resolves every symbol
// during dlopen, so unresolved dependencies fail at load. RTLD_LOCAL keeps the symbols out of the
// global namespace, so they are reached only through this handle.
class Library {
public:
    // The path comes from the GRELLOW_LIBRARY macro. On failure handle_ stays null and dlerror
    // gives the reason.
    Library() : handle_(dlopen(GRELLOW_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        // dlclose only runs for a handle that actually loaded.
        if (handle_) dlclose(handle_);
    }
    bool Loaded() const { return handle_ != nullptr; }
    template <typename T>
    T Get(const char* name) const {
        // dlsym returns null for a name the library does not export, so Get yields null in that
        // case.
        return reinterpret_cast<T>(dlsym(handle_, name));
    }

private:
    void* handle_;
};

// Every function is looked up by its plain, unmangled name. ImageLastError is a data symbol, not a
// function.
const char* const kExports[] = {
    "GetImageVersion", "GetCurrentPalette", "GetSystemPalette", "CreateDIBPalette", "PaletteSize",
    "InvertDIBPalette", "ConvertToMonochromeBitmap", "ConvertBitmapToDIB", "ConvertDIBToBitmap",
    "ConvertMonoDIBtoGrayscale", "CombineBMP", "CombineDIB", "DitherSharp", "RotateBitmap90", "RotateBitmap270",
    "RotateBitmap180", "FlipBitmapVertical", "FlipBitmapHorizontal", "InvertBitmap", "RotateDIB90", "RotateDIB270",
    "RotateDIB180", "FlipDIBVertical", "FlipDIBHorizontal", "ImageLastError",
};

TEST(ExportsTest, EveryExportIsFoundByNameAndCalled) {
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    for (const char* name : kExports) EXPECT_NE(lib.Get<void*>(name), nullptr) << name;
    // The GDI layer inside stays private.
    EXPECT_EQ(lib.Get<void*>("_ZN2kx3gdi11GlobalAllocEjm"), nullptr);

    // The error word is read through this pointer after the calls below, so it shows the library's
    // own copy.
    auto* error = lib.Get<uint32_t*>("ImageLastError");
    ASSERT_NE(error, nullptr);

    char version[12];
    // Twelve bytes fit the 11 characters and the terminating NUL.
    lib.Get<void (*)(char*, int)>("GetImageVersion")(version, 12);
    EXPECT_STREQ(version, "Version 4.9");

    HPALETTE current = lib.Get<HPALETTE (*)()>("GetCurrentPalette")();
    // The headless screen is true colour, so there is no current palette and the call stores code
    // 10.
    EXPECT_EQ(current, nullptr);  // the headless screen is true colour
    EXPECT_EQ(*error, 10u);
    RGBQUAD system[256];
    EXPECT_EQ(lib.Get<BOOL (*)(RGBQUAD*)>("GetSystemPalette")(system), FALSE);

    HGLOBAL grey = MakeDib(DibSpec{9, 5, 8, Greys(256)}, Noise(8, 1));
    HGLOBAL mono = MakeDib(DibSpec{9, 5, 1, BlackWhite()}, Noise(1, 1));
    HGLOBAL colour = MakeDib(DibSpec{9, 5, 24}, Noise(24, 1));

    HPALETTE palette = lib.Get<HPALETTE (*)(HGLOBAL)>("CreateDIBPalette")(grey);
    EXPECT_NE(palette, nullptr);
    DeleteObject(palette);
    BITMAPINFOHEADER header = DibHeader(grey);
    // 256 entries × 4 bytes = 1024 for the 8-bit DIB.
    EXPECT_EQ(lib.Get<uint32_t (*)(const void*)>("PaletteSize")(&header), 1024u);
    EXPECT_TRUE(lib.Get<BOOL (*)(HGLOBAL)>("InvertDIBPalette")(grey));

    HBITMAP bitmap = lib.Get<HBITMAP (*)(HGLOBAL)>("ConvertDIBToBitmap")(colour);
    ASSERT_NE(bitmap, nullptr);
    HBITMAP monoBitmap = lib.Get<HBITMAP (*)(HBITMAP)>("ConvertToMonochromeBitmap")(bitmap);
    EXPECT_NE(monoBitmap, nullptr);
    HGLOBAL back = lib.Get<HGLOBAL (*)(HBITMAP, HPALETTE)>("ConvertBitmapToDIB")(bitmap, nullptr);
    ASSERT_NE(back, nullptr);
    auto want = BlockBytes(colour), got = BlockBytes(back);
    // Only the source length is compared, because the converted block carries spare bytes after
    // the rows.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "24-bit round trip";

    HGLOBAL smooth = lib.Get<HGLOBAL (*)(HGLOBAL, int)>("ConvertMonoDIBtoGrayscale")(mono, 1);
    EXPECT_NE(smooth, nullptr);
    // A successful grayscale conversion leaves the error word at 0.
    EXPECT_EQ(*error, 0u);
    HGLOBAL dithered = lib.Get<HGLOBAL (*)(HGLOBAL, int)>("DitherSharp")(colour, 4);
    EXPECT_NE(dithered, nullptr);

    HBITMAP dest = nullptr;
    auto combineBmp = lib.Get<BOOL (*)(int, int, HBITMAP*, HBITMAP, HBITMAP, int)>("CombineBMP");
    // dest starts null, and both calls receive its address.
    EXPECT_TRUE(combineBmp(0, 0, &dest, monoBitmap, nullptr, 0));
    EXPECT_TRUE(combineBmp(1, 1, &dest, monoBitmap, nullptr, 1));
    HGLOBAL destDib = nullptr;
    auto combineDib = lib.Get<BOOL (*)(int, int, HGLOBAL*, HGLOBAL, HGLOBAL, int)>("CombineDIB");
    EXPECT_TRUE(combineDib(0, 0, &destDib, mono, nullptr, 0));
    EXPECT_TRUE(combineDib(2, 1, &destDib, mono, mono, 0));

    HBITMAP r90 = lib.Get<HBITMAP (*)(HBITMAP)>("RotateBitmap90")(bitmap);
    HBITMAP r270 = lib.Get<HBITMAP (*)(HBITMAP)>("RotateBitmap270")(bitmap);
    EXPECT_NE(r90, nullptr);
    EXPECT_NE(r270, nullptr);
    for (const char* name : {"RotateBitmap180", "FlipBitmapVertical", "FlipBitmapHorizontal", "InvertBitmap"})
        EXPECT_TRUE(lib.Get<BOOL (*)(HBITMAP)>(name)(bitmap)) << name;
    for (const char* name : {"RotateDIB90", "RotateDIB270", "RotateDIB180", "FlipDIBVertical", "FlipDIBHorizontal"}) {
        HGLOBAL result = lib.Get<HGLOBAL (*)(HGLOBAL)>(name)(grey);
        EXPECT_NE(result, nullptr) << name;
        GlobalFree(result);
    }
    // A null DIB makes RotateDIB90 return null with code 506.
    EXPECT_EQ(lib.Get<HGLOBAL (*)(HGLOBAL)>("RotateDIB90")(nullptr), nullptr);
    EXPECT_EQ(*error, 506u);

    // The bitmaps and blocks created in this test are released here.
    for (HBITMAP b : {bitmap, monoBitmap, dest, r90, r270}) DeleteObject(b);
    for (HGLOBAL h : {grey, mono, colour, back, smooth, dithered, destDib}) GlobalFree(h);
}

}  // namespace
}  // namespace grellow::test
