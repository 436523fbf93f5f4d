/*
 * Converts between SYSTEMTIME values and HTTP date text. Formatting validates the time, derives
 * the weekday from a day count since 1970 and prints fixed English names from the tables. Parsing
 * first splits the text into tokens, then classifies each token by its shape: clock, number,
 * signed offset, month name, day name or zone. It then checks the date, turns it into seconds
 * since 1970 minus the offset, and converts those back to a civil UTC date, so an offset can move
 * the day, month or year. Both directions share the day-count helpers DaysFromCivil, CivilFromDays
 * and DayOfWeek.
 */
#include "platform/inet/internet_time.h"

#include "platform/base/nocase.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace kx {

namespace {

constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kFullDays[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
constexpr const char* kFullMonths[12] = {"january", "february", "march",     "april",   "may",      "june",
                                         "july",    "august",   "september", "october", "november", "december"};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12. Formatting checks this through IsValidSystemTime, and parsing only ever sets a
// month from a name index plus 1.
int DaysInMonth(int y, int m) {
    static constexpr int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kLen[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day last. Worked for 1970-01-01: y becomes 1969, era
    // 4, yoe 369, doy 306, doe 135080; 4*146097 + 135080 = 719468, so the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil over the same March-based 400-year eras; z = 0 gives 1970, 1, 1.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}

int DayOfWeek(int64_t days) {  // 1970-01-01 was a Thursday (4)
    // % keeps the sign of a negative count, so it is shifted into 0..6. For days = -5, (-1) % 7 is
    // -1, which becomes 6 (Saturday, 1969-12-27).
    int64_t w = (days + 4) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Callers pass only strings AllDigits accepted, each at most 4 digits long.
int ToInt(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

// Returns the table index, so 0 is Sunday or January; either the short or the full name matches,
// with case ignored.
std::optional<int> NameIndex(std::string_view tok, const char* const* abbrev, const char* const* full, int count) {
    for (int i = 0; i < count; ++i)
        if (EqualsNoCase(tok, abbrev[i]) || EqualsNoCase(tok, full[i])) return i;
    return std::nullopt;
}

bool IsZoneName(std::string_view tok) {
    return EqualsNoCase(tok, "GMT") || EqualsNoCase(tok, "UTC") || EqualsNoCase(tok, "UT") || EqualsNoCase(tok, "Z");
}

// "hh:mm" or "hh:mm:ss" with one or two digits each.
bool ReadClock(std::string_view tok, int* h, int* m, int* s) {
    // Seconds default to 0 when the token has only hh:mm. The loop runs while i <= size so the
    // piece after the last colon is read too, and an empty piece such as in "08:" fails AllDigits.
    int parts[3] = {0, 0, 0};
    int n = 0;
    size_t i = 0;
    while (i <= tok.size()) {
        size_t j = tok.find(':', i);
        if (j == std::string_view::npos) j = tok.size();
        std::string_view p = tok.substr(i, j - i);
        // The n == 3 test refuses a fourth part, as in "08:49:37:01".
        if (n == 3 || p.size() > 2 || !AllDigits(p)) return false;
        parts[n++] = ToInt(p);
        i = j + 1;
    }
    if (n < 2) return false;
    *h = parts[0];
    *m = parts[1];
    *s = parts[2];
    return true;
}

}  // namespace

bool IsValidSystemTime(const SYSTEMTIME& st) {
    return st.wYear >= 1900 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDayOfWeek <= 6 && st.wDay >= 1 &&
           st.wDay <= 31 && st.wHour <= 23 && st.wMinute <= 59 && st.wSecond <= 59 && st.wMilliseconds <= 999;
}

std::string FormatRfc1123(const SYSTEMTIME& st) {
    // IsValidSystemTime lets day 31 of a short month through, so the month length is checked here.
    // Capping the year at 9999 keeps %04u at four digits, which keeps the text within
    // INTERNET_RFC1123_BUFSIZE.
    if (!IsValidSystemTime(st) || st.wYear > 9999 || st.wDay > DaysInMonth(st.wYear, st.wMonth)) return {};
    const int dow = DayOfWeek(DaysFromCivil(st.wYear, st.wMonth, st.wDay));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04u %02u:%02u:%02u GMT", kDays[dow], unsigned{st.wDay},
                  kMonths[st.wMonth - 1], unsigned{st.wYear}, unsigned{st.wHour}, unsigned{st.wMinute},
                  unsigned{st.wSecond});
    return buf;
}

bool InternetTimeFromSystemTime(const SYSTEMTIME& st, char* buffer, size_t size) {
    std::string text = FormatRfc1123(st);
    // On failure nothing is copied into the buffer.
    if (text.empty() || !buffer || size < text.size() + 1) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool InternetTimeToSystemTime(std::string_view text, SYSTEMTIME* out) {
    if (!out) return false;
    // Some clients append parameters: "...GMT; length=1234".
    if (size_t semi = text.find(';'); semi != std::string_view::npos) text = text.substr(0, semi);
    // The length cap applies after the ';' cut and bounds the token list.
    if (text.size() > 128) return false;
    // Tokens split at blanks and commas; "06-Nov-94" splits at its dashes, a zone "-0500" does not.
    std::vector<std::string_view> toks;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSeparator(text[i])) ++i;
        size_t j = i;
        while (j < text.size() && !IsSeparator(text[j])) ++j;
        if (j > i) {
            std::string_view tok = text.substr(i, j - i);
            // Dashed tokens are split unless they start with a sign (a numeric offset) or are one
            // character long. For example "06-Nov-94" gives "06", "Nov" and "94".
            if (tok.size() > 1 && tok.front() != '-' && tok.front() != '+' && tok.find('-') != std::string_view::npos) {
                size_t a = 0;
                while (a <= tok.size()) {
                    size_t b = tok.find('-', a);
                    if (b == std::string_view::npos) b = tok.size();
                    if (b == a) return false;  // "--" or a dash at the end
                    toks.push_back(tok.substr(a, b - a));
                    a = b + 1;
                }
            } else {
                toks.push_back(tok);
            }
        }
        i = j;
    }

    // -1 marks day, month and year as not yet seen; with no clock token the time stays midnight.
    int day = -1, month = -1, year = -1, hour = 0, minute = 0, second = 0;
    bool haveClock = false, sawDayName = false;
    int offsetMinutes = 0;
    for (std::string_view tok : toks) {
        if (tok.find(':') != std::string_view::npos) {
            if (haveClock || !ReadClock(tok, &hour, &minute, &second)) return false;
            haveClock = true;
        } else if (AllDigits(tok)) {
            // The first number of up to two digits is the day and the next of two or four digits
            // is the year, whatever their order among the other tokens. In "Sun Nov  6 08:49:37
            // 1994", 6 is the day and 1994 the year. A two-digit year "69" becomes 2069 and "70"
            // becomes 1970. Any further number fails.
            if (day < 0 && tok.size() <= 2) {
                day = ToInt(tok);
            } else if (year < 0 && (tok.size() == 2 || tok.size() == 4)) {
                year = ToInt(tok);
                if (tok.size() == 2) year += year < 70 ? 2000 : 1900;
            } else {
                return false;
            }
        } else if ((tok.front() == '+' || tok.front() == '-') && tok.size() == 5 && AllDigits(tok.substr(1))) {
            int hh = ToInt(tok.substr(1, 2)), mm = ToInt(tok.substr(3, 2));
            if (hh > 23 || mm > 59) return false;
            // The sign applies to hours and minutes together: "-0500" is -300 minutes. A later
            // offset token replaces an earlier one.
            offsetMinutes = (tok.front() == '+' ? 1 : -1) * (hh * 60 + mm);
        } else if (auto m = NameIndex(tok, kMonths, kFullMonths, 12)) {
            if (month >= 0) return false;
            month = *m + 1;
        } else if (NameIndex(tok, kDays, kFullDays, 7)) {
            // Only a second day name is refused; the name is not checked against the date, because
            // the weekday is recomputed.
            if (sawDayName) return false;
            sawDayName = true;
        } else if (!IsZoneName(tok)) {
            return false;
        }
    }
    if (day < 1 || month < 1 || year < 1900 || year > 9999) return false;
    if (day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 60) return false;
    if (second == 60) second = 59;  // a leap second reads as the last second of its minute

    // Subtracting the offset gives UTC. "00:30 +0100" on 1 Jan 2000 gives -1800 seconds relative
    // to that midnight, which is 23:30 on 31 Dec 1999.
    int64_t secs = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                   hour * 3600 + minute * 60 + second - static_cast<int64_t>(offsetMinutes) * 60;
    // Floor division keeps rem in 0..86399 for times before 1970. For secs = -1, days is -1 and
    // rem 86399, which reads 23:59:59.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rem = secs - days * 86400;
    int y, m, d;
    CivilFromDays(days, &y, &m, &d);
    // The offset can move a date outside 1900..9999, for example 1900-01-01 00:30 +0100, so the
    // range is checked again.
    if (y < 1900 || y > 9999) return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    st.wDayOfWeek = static_cast<uint16_t>(DayOfWeek(days));
    st.wHour = static_cast<uint16_t>(rem / 3600);
    st.wMinute = static_cast<uint16_t>(rem / 60 % 60);
    st.wSecond = static_cast<uint16_t>(rem % 60);
    st.wMilliseconds = 0;
    *out = st;
    return true;
}

}  // namespace kx
