// libFuzzer target: a header value walked the way the IMAP envelope does it (blanks and commas
// skipped, a group tried first, then a mailbox). Checks the cursor rules: a rule that fails leaves the
// cursor, one that succeeds moves it forward and never past the end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/rfc822/rfc822_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // a NUL inside ends the value
    const char* begin = text.c_str();
    const char* end = begin + std::char_traits<char>::length(begin);
    const char* cursor = begin;
    std::string name, route, local, domain;
    std::vector<std::string> names, routes, locals, domains;
    while (*cursor) {
        while (*cursor == ' ' || *cursor == ',') ++cursor;
        if (!*cursor) break;
        const char* before = cursor;
        if (kx::mail::ParseGroup(cursor, name, names, routes, locals, domains)) {
            if (cursor <= before || cursor > end) std::abort();
            if (names.size() != locals.size() || routes.size() != domains.size() || names.size() != routes.size())
                std::abort();
            continue;
        }
        if (cursor != before || !name.empty() || !names.empty()) std::abort();
        if (kx::mail::ParseMailbox(cursor, name, route, local, domain)) {
            if (cursor <= before || cursor > end || local.empty() || domain.empty()) std::abort();
            continue;
        }
        if (cursor != before || !name.empty() || !route.empty() || !local.empty() || !domain.empty()) std::abort();
        break;  // the walk gives up on the field
    }
    return 0;
}
