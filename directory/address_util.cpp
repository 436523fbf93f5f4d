/*
 * Thin wrappers that give the engine's C-string address helpers string_view and std::string forms
 * for the directory, plus an ASCII case-insensitive comparison.
 */
#include "directory/address_util.h"

#include <cctype>

#include "engine/core/address_utils.h"

namespace kx::dir {

bool ParseAddress(std::string_view text, uint32_t* out) {
    std::string s(text);
    return StringToAddress(s.c_str(), out) != 0;
}

std::string FormatAddress(uint32_t address) { return AddressToString(address); }

std::string MakeMailAddress(std::string_view user, std::string_view host) {
    std::string out;
    kx::MakeMailAddress(std::string(user).c_str(), std::string(host).c_str(), out);
    return out;
}

// Compares the common prefix with case folded; when the prefixes match, the shorter string sorts
// first, so "ab" comes before "ABC" and "AB" equals "ab".
int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i]));
        int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

uint32_t ResolveWithSystem(const std::string& host) { return ResolveHostAddress(host.c_str()); }

}  // namespace kx::dir
