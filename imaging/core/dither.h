// The sharp dithering row step, shared with its tests.
#pragma once
#include <cstdint>

namespace grellow {

// Dithers `width` pixels of `current` against `next` (2 x 2 windows, brightest first) and sets output bits,
// bit 7 first. Both rows need width + 1 entries; they keep what the windows leave in them.
void DitherRowSharp(uint16_t* current, uint16_t* next, uint8_t* output, uint32_t width);

}  // namespace grellow
