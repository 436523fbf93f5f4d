/*
 * Keeps one static cursor for each standard id, arrow and wait, and an atomic current-cursor
 * pointer that starts at the arrow. SetCursor swaps the pointer and counts each showing of the
 * wait cursor in g_waitShows.
 */
#include "platform/gdi/cursor.h"

#include <atomic>
#include "platform/gdi/internal.h"

namespace kx::gdi {

struct Cursor {
    uintptr_t id;
};

namespace {
Cursor g_arrow{IDC_ARROW};
Cursor g_wait{IDC_WAIT};
std::atomic<HCURSOR> g_current{&g_arrow};
}  // namespace

HCURSOR LoadCursor(void*, uintptr_t id) {
    if (id == IDC_ARROW) return &g_arrow;
    if (id == IDC_WAIT) return &g_wait;
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    // The count grows even when the wait cursor is already current.
    if (cursor == &g_wait) ++g_waitShows;
    return g_current.exchange(cursor);
}

HCURSOR GetCursor() { return g_current.load(); }

// Handles point at the static Cursor objects, so the id is read straight from them.
uintptr_t CursorId(HCURSOR cursor) { return cursor == nullptr ? 0 : cursor->id; }

HWND GetActiveWindow() { return nullptr; }

namespace testing {
// Resets only the current cursor; g_waitShows keeps its count.
void ResetCursor() { g_current = &g_arrow; }
}  // namespace testing

}  // namespace kx::gdi
