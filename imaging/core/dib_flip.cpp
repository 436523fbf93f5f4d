// Mirrors of a packed DIB into a new DIB with the same header and colour table.
#include <cstring>
#include "imaging/core/dib_access.h"
#include "imaging/core/error.h"
#include "imaging/core/pixel_ops.h"

using namespace grellow;

namespace {

// Null without a code for a null, unlockable or malformed DIB (the flips report no codes).
HGLOBAL FlipDib(HGLOBAL dib, bool horizontal) {
    LockedDib source(dib);
    if (!source.Ok() || !source.Valid() || source.HeaderSize() != sizeof(BITMAPINFOHEADER) ||
        source.Format().compression != BI_RGB || source.Format().planes != 1 || source.Format().topDown)
        return nullptr;
    const DibFormat& f = source.Format();
    size_t bytes = f.headerAndTable() + f.imageBytes + 4;
    if (horizontal) bytes += f.width;
    GlobalCompact(DWORD(bytes));
    NewDib result(bytes);
    if (!result.Lock()) return nullptr;
    std::memcpy(result.Base(), source.Base(), f.headerAndTable());
    {
        WaitCursor wait;
        Raster src{source.Bits(), f.rowBytes, f.width, f.height, f.bitsPerPixel};
        Raster dst{result.Base() + f.headerAndTable(), f.rowBytes, f.width, f.height, f.bitsPerPixel};
        Remap(src, dst, horizontal, !horizontal);
    }
    return result.Release();
}

}  // namespace

extern "C" {
GRELLOW_API HGLOBAL FlipDIBVertical(HGLOBAL dib) { return FlipDib(dib, false); }
GRELLOW_API HGLOBAL FlipDIBHorizontal(HGLOBAL dib) { return FlipDib(dib, true); }
}
