/*
 * Tests the HTTP date code end to end: formatting with names derived from the date, the
 * buffer-size rule, the validity check, parsing of the three forms and their variants, refusal
 * that leaves the output unchanged, and a round trip across the whole supported range. Parsed
 * results are compared with memcmp against times built by St, so every field must match, including
 * wDayOfWeek and wMilliseconds, which the parser sets to 0.
 */
#include "platform/inet/internet_time.h"

#include <cstring>
#include <gtest/gtest.h>

namespace kx {
namespace {

// Arguments run year, month, day, hour, minute, second, then weekday and milliseconds, which is
// not SYSTEMTIME's field order; both trailing ones default to 0.
SYSTEMTIME St(int y, int mo, int d, int h, int mi, int s, int dow = 0, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(mo);
    st.wDayOfWeek = static_cast<uint16_t>(dow);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(mi);
    st.wSecond = static_cast<uint16_t>(s);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    return st;
}

TEST(InternetTime, FormatsRfc1123WithEnglishNamesFromTheDate) {
    struct Case {
        SYSTEMTIME st;
        const char* want;
    } cases[] = {
        {St(1994, 11, 6, 8, 49, 37), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {St(1994, 11, 6, 8, 49, 37, /*wrong dow*/ 3), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {St(2000, 2, 29, 0, 0, 0), "Tue, 29 Feb 2000 00:00:00 GMT"},
        {St(2001, 3, 7, 23, 59, 59, 0, 999), "Wed, 07 Mar 2001 23:59:59 GMT"},
        {St(1900, 1, 1, 0, 0, 0), "Mon, 01 Jan 1900 00:00:00 GMT"},
        {St(9999, 12, 31, 23, 59, 59), "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        std::string got = FormatRfc1123(c.st);
        EXPECT_EQ(got, c.want);
        // Every formatted text must fit the published buffer size, the 9999 case included.
        EXPECT_LE(got.size(), INTERNET_RFC1123_BUFSIZE);
    }
    // Refused in turn: year 1899, month 13, 29 Feb in non-leap 2001, hour 24, second 60, year
    // 10000, day 0, and weekday 7, which IsValidSystemTime rejects even though the formatter
    // ignores the weekday.
    const SYSTEMTIME bad[] = {St(1899, 12, 31, 0, 0, 0), St(2001, 13, 1, 0, 0, 0), St(2001, 2, 29, 0, 0, 0),
                              St(2001, 1, 1, 24, 0, 0),  St(2001, 1, 1, 0, 0, 60), St(10000, 1, 1, 0, 0, 0),
                              St(2001, 1, 0, 0, 0, 0),   St(2001, 1, 1, 0, 0, 0, 7)};
    for (const SYSTEMTIME& st : bad) EXPECT_EQ(FormatRfc1123(st), "") << st.wYear << "-" << st.wMonth << "-" << st.wDay;
}

TEST(InternetTime, WritesIntoABufferOnlyWhenItFits) {
    char buf[40];
    std::memset(buf, 'X', sizeof buf);
    // The text is 29 characters, so 29 bytes leave no room for the NUL; buf[0] still being 'X'
    // shows nothing was written.
    EXPECT_FALSE(InternetTimeFromSystemTime(St(1994, 11, 6, 8, 49, 37), buf, 29));
    EXPECT_EQ(buf[0], 'X');
    EXPECT_TRUE(InternetTimeFromSystemTime(St(1994, 11, 6, 8, 49, 37), buf, 30));
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(InternetTime, ValidTimeCheck) {
    EXPECT_TRUE(IsValidSystemTime(St(1900, 1, 1, 0, 0, 0, 0, 0)));
    EXPECT_TRUE(IsValidSystemTime(St(2024, 12, 31, 23, 59, 59, 6, 999)));
    EXPECT_TRUE(IsValidSystemTime(St(2001, 2, 31, 0, 0, 0))) << "the check does not know month lengths";
    // SYSTEMTIME{} fails on its year 0 before any other field is looked at.
    for (const SYSTEMTIME& st : {St(1899, 1, 1, 0, 0, 0), St(2000, 0, 1, 0, 0, 0), St(2000, 13, 1, 0, 0, 0),
                                 St(2000, 1, 1, 0, 0, 0, 7), St(2000, 1, 0, 0, 0, 0), St(2000, 1, 32, 0, 0, 0),
                                 St(2000, 1, 1, 24, 0, 0), St(2000, 1, 1, 0, 60, 0), St(2000, 1, 1, 0, 0, 60),
                                 St(2000, 1, 1, 0, 0, 0, 0, 1000), SYSTEMTIME{}})
        EXPECT_FALSE(IsValidSystemTime(st));
}

TEST(InternetTime, ParsesTheThreeFormsAndTheirCommonVariants) {
    // 6 Nov 1994 was a Sunday, hence weekday 0; every text below must yield exactly this.
    const SYSTEMTIME want = St(1994, 11, 6, 8, 49, 37, 0);
    // "09:49:37 +0100" and "03:49:37 -0500" both come to 08:49:37 UTC once their offset is
    // subtracted.
    const char* same[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT",
        "Sunday, 06-Nov-94 08:49:37 GMT",
        "Sun Nov  6 08:49:37 1994",
        "sun, 6 nov 1994 08:49:37 gmt",
        "  Sun,  06  Nov  1994  08:49:37  GMT  ",
        "06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37",
        "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 06 Nov 1994 08:49:37 +0000",
        "Sun, 06 Nov 1994 09:49:37 +0100",
        "Sun, 06 Nov 1994 03:49:37 -0500",
        "Sunday, 06-November-1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT; length=34343",
        "Sun, 06 Nov 1994 08:49:37 GMT\r\n",
    };
    for (const char* text : same) {
        SYSTEMTIME got{};
        ASSERT_TRUE(InternetTimeToSystemTime(text, &got)) << text;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0)
            << text << " -> " << got.wYear << "-" << got.wMonth << "-" << got.wDay << " " << got.wHour << ":"
            << got.wMinute << ":" << got.wSecond << " dow " << got.wDayOfWeek;
    }

    struct Case {
        const char* text;
        SYSTEMTIME want;
    } cases[] = {
        {"Thu, 01 Jan 1970 00:00:00 GMT", St(1970, 1, 1, 0, 0, 0, 4)},
        {"Wednesday, 09-Jun-21 10:18:14 GMT", St(2021, 6, 9, 10, 18, 14, 3)},
        {"Tuesday, 09-Jun-69 10:18:14 GMT", St(2069, 6, 9, 10, 18, 14, 0)},
        {"Monday, 09-Jun-70 10:18:14 GMT", St(1970, 6, 9, 10, 18, 14, 2)},
        {"Tue, 29 Feb 2000 12:00 GMT", St(2000, 2, 29, 12, 0, 0, 2)},
        {"Sat, 31 Dec 1999 23:59:60 GMT", St(1999, 12, 31, 23, 59, 59, 5)},
        {"Sat, 01 Jan 2000 00:30:00 +0100", St(1999, 12, 31, 23, 30, 0, 5)},
    };
    for (const Case& c : cases) {
        SYSTEMTIME got{};
        ASSERT_TRUE(InternetTimeToSystemTime(c.text, &got)) << c.text;
        EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0)
            << c.text << " -> " << got.wYear << "-" << got.wMonth << "-" << got.wDay << " " << got.wHour << ":"
            << got.wMinute << ":" << got.wSecond << " dow " << got.wDayOfWeek;
    }
}

TEST(InternetTime, RefusesWhatIsNotADateAndLeavesTheResultAlone) {
    // Refusals include 19940 (too long for a year), a second clock, the unknown word "garbage", an
    // empty piece from "--", an offset hour of 25, "-1" (no token class fits), day 0, and a header
    // injected after CRLF, whose first piece "X" is not a known word.
    const char* bad[] = {
        "",
        "GMT",
        "Sun, 31 Feb 1994 08:49:37 GMT",
        "Sun, 06 Foo 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 25:49:37 GMT",
        "Sun, 06 Nov 1994 08:61:37 GMT",
        "Sun, 06 Nov 1994 08:49:37:01 GMT",
        "Sun, 06 Nov 1899 08:49:37 GMT",
        "Sun, 06 Nov 19940 08:49:37 GMT",
        "Sun, 06 Nov Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 08:49:37",
        "Sun, 06 Nov 1994 08:49:37 GMT garbage",
        "Sun, 06--Nov-94 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 +2500",
        "-1",
        "0",
        "Sun, 06 Nov 1994 08:49:37 GMT\r\nX-Injected: 1",
    };
    for (const char* text : bad) {
        // Year 1 acts as a sentinel: any write to the result on a refused text would change it.
        SYSTEMTIME got = St(1, 2, 3, 4, 5, 6);
        EXPECT_FALSE(InternetTimeToSystemTime(text, &got)) << text;
        EXPECT_EQ(got.wYear, 1) << text;
    }
    SYSTEMTIME got{};
    // 1000 characters exceed the 128-character limit.
    EXPECT_FALSE(InternetTimeToSystemTime(std::string(1000, '1'), &got));
    EXPECT_FALSE(InternetTimeToSystemTime("Sun, 06 Nov 1994 08:49:37 GMT", nullptr));
}

TEST(InternetTime, ADateWithoutATimeIsMidnight) {
    SYSTEMTIME got{};
    ASSERT_TRUE(InternetTimeToSystemTime("Sun, 06 Nov 1994", &got));
    EXPECT_EQ(got.wHour, 0);
    EXPECT_EQ(got.wDay, 6);
}

TEST(InternetTime, FormatAndParseRoundTrip) {
    // The loop runs from 1900-01-01 00:00:00 up to 9999-12-31 23:59:59 in Unix seconds. Each step
    // is 97 days plus 3671 seconds, so both the date and the time of day vary.
    for (int64_t t = -2208988800LL; t < 253402300799LL; t += 86400LL * 97 + 3671) {
        const time_t tt = static_cast<time_t>(t);
        const SYSTEMTIME st = ToSystemTime(tt, false);
        std::string text = FormatRfc1123(st);
        ASSERT_FALSE(text.empty()) << t;
        SYSTEMTIME back{};
        ASSERT_TRUE(InternetTimeToSystemTime(text, &back)) << text;
        EXPECT_EQ(std::memcmp(&st, &back, sizeof st), 0) << text;
        EXPECT_EQ(FromSystemTimeUtc(back), tt) << text;
    }
}

}  // namespace
}  // namespace kx
