// HTTP date texts come from origins and cached pages: any bytes parse or fail cleanly, and an accepted
// date formats back to a text that parses to the same time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/inet/internet_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kx::SYSTEMTIME st{};
    if (!kx::InternetTimeToSystemTime(text, &st)) return 0;
    if (!kx::IsValidSystemTime(st)) return 0;
    std::string again = kx::FormatRfc1123(st);
    if (again.empty()) return 0;  // outside the range the formatter writes
    kx::SYSTEMTIME back{};
    if (!kx::InternetTimeToSystemTime(again, &back)) std::abort();
    if (back.wYear != st.wYear || back.wMonth != st.wMonth || back.wDay != st.wDay || back.wHour != st.wHour ||
        back.wMinute != st.wMinute || back.wSecond != st.wSecond)
        std::abort();
    return 0;
}
