// The library entry point's rules, kept apart from the loader so they can be exercised.
#pragma once

namespace grellow {

enum class EntryReason { ProcessDetach = 0, ProcessAttach = 1, ThreadAttach = 2, ThreadDetach = 3 };

struct LibraryState {
    bool attachedOnce = false;
    bool detachedOnce = false;
};

// False refuses: a second process attach (or detach) on the 95/98 family, or an unknown reason.
bool LibraryEntry(LibraryState& state, EntryReason reason, bool win9xFamily);

}  // namespace grellow
