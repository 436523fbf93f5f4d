// HTTP date texts: the RFC 1123 form written with fixed English names whatever the locale, and a
// lenient reader of the three forms servers send (RFC 1123, RFC 850, asctime).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/clock.h"

namespace kx {

// Longest text InternetTimeFromSystemTime writes, without the NUL ("Sun, 06 Nov 1994 08:49:37 GMT").
inline constexpr size_t INTERNET_RFC1123_BUFSIZE = 30;

// Year >= 1900, month 1-12, day of week 0-6, day 1-31, hour 0-23, minute 0-59, second 0-59,
// milliseconds 0-999. (Day 31 of a short month passes, as the check has always allowed.)
bool IsValidSystemTime(const SYSTEMTIME& st);

// "Sun, 06 Nov 1994 08:49:37 GMT" from a UTC time. The day name comes from the date itself (the
// wDayOfWeek field is not trusted). Empty when the time is not valid, the day does not exist in its
// month, or the year has more than 4 digits.
std::string FormatRfc1123(const SYSTEMTIME& st);
// The same into a caller's buffer of size bytes (NUL-terminated); false when the time is not valid or
// the buffer is smaller than the text plus its NUL (buffer untouched then).
bool InternetTimeFromSystemTime(const SYSTEMTIME& st, char* buffer, size_t size);

// Reads "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994" (day names optional, case ignored, extra blanks allowed, a missing
// seconds or zone tolerated; GMT/UTC or a numeric offset "+0100"; two-digit years below 70 are 20xx;
// anything after a ';' is ignored, as some clients add "; length=N").
// The result is UTC with wDayOfWeek computed from the date. False (st untouched) on anything else,
// including impossible dates such as 31 Feb.
bool InternetTimeToSystemTime(std::string_view text, SYSTEMTIME* st);

}  // namespace kx
