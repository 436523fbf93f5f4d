// Turning a packed DIB about its centre by whole degrees into a new DIB.
#pragma once
#include <cstdint>
#include "platform/gdi/types.h"

namespace grellow {

// Stores 0 in *error first, a code on failure. Quarter and half turns (and 0) move every pixel exactly
// into a box of the turned size; other angles sample the nearest pixel into a box of the turned bounds.
kx::gdi::HGLOBAL RotateDIBByAngle(kx::gdi::HGLOBAL dib, int angle, uint32_t* error);

}  // namespace grellow
