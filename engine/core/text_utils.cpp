/*
 * In-place ASCII case conversion and a blank test; a null pointer is accepted, nothing is changed,
 * and ContainsSpace returns false for it.
 */
#include "engine/core/text_utils.h"

#include <cstring>

namespace kx {

void ToUpperAscii(char* text) {
    for (; text && *text; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

void ToLowerAscii(char* text) {
    for (; text && *text; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
    }
}

bool ContainsSpace(const char* text) { return text && std::strchr(text, ' ') != nullptr; }

}  // namespace kx
