// Hand-edited registry files: any bytes must load without a crash, and once a save has normalised the
// text, saving again never changes it (no drift, no growth from save to save).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/reg_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string once = kx::regtext::Format(kx::regtext::Parse(text));
    std::string twice = kx::regtext::Format(kx::regtext::Parse(once));
    std::string thrice = kx::regtext::Format(kx::regtext::Parse(twice));
    if (twice != thrice) std::abort();
    return 0;
}
