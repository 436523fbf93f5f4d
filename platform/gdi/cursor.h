// Cursors: headless there is nothing to show, but the current cursor is kept so callers can restore it
// and tests can see what was shown.
#pragma once
#include "platform/gdi/types.h"

namespace kx::gdi {

// A shared cursor for a standard id (IDC_WAIT, IDC_ARROW), nullptr for an unknown one.
HCURSOR LoadCursor(void* instance, uintptr_t id);
// Shows a cursor and returns the one shown before.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The standard id a cursor was loaded by (0 for nullptr).
uintptr_t CursorId(HCURSOR cursor);
// The window with the keyboard focus; headless there is none.
HWND GetActiveWindow();

}  // namespace kx::gdi
