// The module's error word and how exports set it.
#pragma once
#include "imaging/grellow.h"

namespace grellow {

inline void SetError(ImageError code) { ImageLastError = code; }

// Shows the wait cursor for a scope and puts the previous cursor back.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    kx::gdi::HCURSOR previous_;
};

}  // namespace grellow
