// Test hooks of the GDI layer: the screen's format, fault injection and object counts.
#pragma once
#include <cstddef>
#include "platform/gdi/types.h"

namespace kx::gdi::testing {

// The screen's format: 4 (16 fixed colours), 8 (a 256-entry palette), 16, 24 (the default) or 32 bits.
// Also resets the system palette to the format's default colours.
void SetScreenFormat(int bitsPerPixel);
int ScreenBitsPerPixel();
// Puts the screen back to 24 bits, clears every fault and the cursor.
void Reset();

enum class Fault { GlobalAlloc, GlobalLock, CreateBitmap, CreatePalette, GetDC, CreateCompatibleDC, GetDIBits, BitBlt, Count };
// The nth call from now (1 = the next) of that kind fails, and the `times - 1` calls after it. 0 clears it.
void FailNth(Fault kind, int nth, int times = 1);
void ClearFaults();

// Live objects of this copy of the layer, to find leaks: global blocks, GDI objects, device contexts.
long LiveGlobalBlocks();
long LiveGdiObjects();
long LiveDeviceContexts();
// How often SetCursor was called with the wait cursor.
long WaitCursorShows();

}  // namespace kx::gdi::testing
