// Arbitrary bytes as a packed DIB, handed to every export that takes a DIB.
#include <cstdint>
#include <cstring>
#include "imaging/grellow.h"
#include "platform/gdi/gdi.h"

using namespace kx::gdi;

namespace {

void Release(HGLOBAL h) {
    if (h != nullptr) GlobalFree(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks modes; the rest is the DIB.
    const uint8_t options = size > 0 ? data[0] : 0;
    if (size > 0) {
        ++data;
        --size;
    }
    HGLOBAL dib = GlobalAlloc(GHND, size);
    if (dib == nullptr) return 0;
    if (size > 0) {
        std::memcpy(GlobalLock(dib), data, size);
        GlobalUnlock(dib);
    }

    Release(RotateDIB90(dib));
    Release(RotateDIB180(dib));
    Release(RotateDIB270(dib));
    Release(FlipDIBVertical(dib));
    Release(FlipDIBHorizontal(dib));
    Release(ConvertMonoDIBtoGrayscale(dib, options % 4));
    Release(DitherSharp(dib, (options & 4) ? 4 : 1));
    if (HPALETTE palette = CreateDIBPalette(dib)) DeleteObject(palette);
    if (size >= sizeof(BITMAPINFOHEADER)) PaletteSize(data);  // takes a whole header by contract
    if (HBITMAP bitmap = ConvertDIBToBitmap(dib)) {
        Release(ConvertBitmapToDIB(bitmap, nullptr));
        DeleteObject(bitmap);
    }
    HGLOBAL copy = nullptr;
    if (CombineDIB(0, 0, &copy, dib, nullptr, 0)) {
        CombineDIB(int(options & 7) - 3, int(options >> 5) - 3, &copy, dib, (options & 8) ? dib : nullptr, options & 16);
        Release(copy);
    }
    InvertDIBPalette(dib);
    GlobalFree(dib);
    return 0;
}
