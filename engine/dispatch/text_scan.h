// Small byte-text helpers shared by the dispatcher's parsers.
#pragma once
#include <cstddef>
#include <string_view>

namespace kx {

// Only A to Z change; every other byte, including those above 127, is returned as it is.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
    return true;
}

// With equal lengths, the case-insensitive equality reduces to a prefix test.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlnum(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decimal digits only (at least one), value within [min, max].
inline bool ParseBoundedDecimal(std::string_view text, int min, int max, int& out) {
    // At most nine digits keep the value under 10^9, inside int, so the accumulation cannot
    // overflow; out is untouched on any failure.
    if (text.empty() || text.size() > 9) return false;
    int value = 0;
    for (char c : text) {
        if (!IsAsciiDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    if (value < min || value > max) return false;
    out = value;
    return true;
}

// Example: "080" gives 80, while "0" and "65536" are refused.
inline bool ParsePortNumber(std::string_view text, int& port) { return ParseBoundedDecimal(text, 1, 65535, port); }

}  // namespace kx
