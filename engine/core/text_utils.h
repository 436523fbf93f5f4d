// ASCII case helpers that work in place, as the engine's callers expect.
#pragma once

namespace kx {

// ASCII letters only, in place; other bytes unchanged.
void ToUpperAscii(char* text);
void ToLowerAscii(char* text);
// True when the text holds a blank (32).
bool ContainsSpace(const char* text);

}  // namespace kx
