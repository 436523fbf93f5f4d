// Daily time windows ("Dalle".."Alle") of the mail and fax schedules.
#pragma once
#include <atomic>
#include <optional>
#include <string_view>

#include "platform/base/clock.h"

namespace kx {

class EngineDoc;

struct ClockTime {
    int hours = 0;
    int minutes = 0;
};

// "hh:mm": hours of 1 or 2 digits (0-23, zero written "0" or "00"), minutes of 1 or 2 digits (0-59,
// zero written "00"); no ":" means 0 minutes. Anything else: nullopt.
std::optional<ClockTime> ParseClock(std::string_view text);

// Whether now lies in the window from start to end (both ends included); a window whose end is before
// its start crosses midnight. A text that does not parse shows message 1312 (caption 1313, OK/Cancel)
// through the document and counts as outside without clearing anything. Outside after a good parse,
// the caller's counters are cleared. doc may be null (no message box).
bool IsInWindow(EngineDoc* doc, std::string_view start, std::string_view end, const SYSTEMTIME& now,
                std::atomic<int>* counters, int counterCount);

// Texts 1312 and 1313.
const char* ClockFormatMessage();
const char* ClockFormatCaption();

}  // namespace kx
