/*
 * Parses hours:minutes texts and tests whether the current time lies inside a daily window. A bad
 * bound warns through the document; a time outside the window clears the caller's counters.
 */
#include "engine/frame/clock_window.h"

#include "engine/core/console_hooks.h"
#include "engine/core/engine_doc.h"

namespace kx {

namespace {
// 1 or 2 decimal digits; nullopt otherwise.
std::optional<int> SmallNumber(std::string_view t) {
    if (t.empty() || t.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}
}  // namespace

const char* ClockFormatMessage() { return "A time of day must be written as hours:minutes, for example 8:30 or 17:05."; }
const char* ClockFormatCaption() { return "Time of day"; }

std::optional<ClockTime> ParseClock(std::string_view text) {
    const size_t colon = text.find(':');
    const std::string_view h = text.substr(0, colon);
    auto hours = SmallNumber(h);
    if (!hours || *hours > 23) return std::nullopt;
    ClockTime t{*hours, 0};
    if (colon == std::string_view::npos) return t;
    const std::string_view m = text.substr(colon + 1);
    auto minutes = SmallNumber(m);
    // A zero minute is accepted only as "00", so "8:0" is refused and "8:00" gives 8 hours 0
    // minutes.
    if (!minutes || *minutes > 59 || (*minutes == 0 && m != "00")) return std::nullopt;
    t.minutes = *minutes;
    return t;
}

bool IsInWindow(EngineDoc* doc, std::string_view start, std::string_view end, const SYSTEMTIME& now,
                std::atomic<int>* counters, int counterCount) {
    auto from = ParseClock(start);
    auto to = ParseClock(end);
    if (!from || !to) {
        if (doc) doc->ShowMessage(ClockFormatMessage(), MB_OKCANCEL | MB_ICONWARNING, ClockFormatCaption());
        return false;
    }
    // Minutes of the day; a window that ends before it starts runs over midnight.
    const int s = from->hours * 60 + from->minutes;
    const int e = to->hours * 60 + to->minutes;
    const int n = now.wHour * 60 + now.wMinute;
    // Example: 22:00 to 6:00 gives s=1320 and e=360; at 23:30 n=1410 is inside because n >= s,
    // while at 12:00 n=720 is outside.
    const bool inside = s <= e ? (s <= n && n <= e) : (n >= s || n <= e);
    if (!inside)
        for (int i = 0; i < counterCount; ++i) counters[i].store(0);
    return inside;
}

}  // namespace kx
