// The library frame: the error word, the version text, the entry point's attach rules, the wait cursor.
#include <algorithm>
#include <cstring>
#include "imaging/core/error.h"
#include "imaging/core/frame.h"
#include "platform/gdi/cursor.h"

extern "C" {
GRELLOW_API uint32_t ImageLastError = 0;

GRELLOW_API void GetImageVersion(char* buffer, int size) {
    static const char kVersion[] = "Version 4.9";  // 11 characters and the terminating zero
    if (buffer == nullptr || size <= 0) return;
    std::memcpy(buffer, kVersion, std::min<size_t>(size_t(size), sizeof kVersion));
}
}

namespace grellow {

WaitCursor::WaitCursor() : previous_(kx::gdi::SetCursor(kx::gdi::LoadCursor(nullptr, kx::gdi::IDC_WAIT))) {}
WaitCursor::~WaitCursor() { kx::gdi::SetCursor(previous_); }

bool LibraryEntry(LibraryState& state, EntryReason reason, bool win9xFamily) {
    switch (reason) {
    case EntryReason::ProcessAttach:
        if (win9xFamily && state.attachedOnce) return false;
        state.attachedOnce = true;
        return true;
    case EntryReason::ProcessDetach:
        if (win9xFamily && state.detachedOnce) return false;
        state.detachedOnce = true;
        return true;
    case EntryReason::ThreadAttach:
    case EntryReason::ThreadDetach:
        return true;
    }
    return false;
}

namespace {
LibraryState g_state;
// Loading and unloading run the entry point; Linux behaves as the NT family, where every attach succeeds.
__attribute__((constructor)) void OnLoad() { LibraryEntry(g_state, EntryReason::ProcessAttach, false); }
__attribute__((destructor)) void OnUnload() { LibraryEntry(g_state, EntryReason::ProcessDetach, false); }
}  // namespace

}  // namespace grellow
