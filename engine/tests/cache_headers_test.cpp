// Header work of the web cache: conditional lines, dates, status, framing and what may be shared.
#include <gtest/gtest.h>

#include "engine/cache/cache_headers.h"

namespace kx {
namespace {

TEST(CacheHeaders, SetIfModifiedSinceBecomesTheSecondLine) {
    std::string request = "GET /a HTTP/1.1\r\nHost: h\r\nIf-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n\r\n";
    // Fields in SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
    // milliseconds. The expected text shows 9 Sep 2001 01:46:40 written as an HTTP date.
    SYSTEMTIME t{2001, 9, 0, 9, 1, 46, 40, 0};
    ASSERT_TRUE(SetIfModifiedSince(request, t));
    // The old If-Modified-Since line is removed, and the new one lands directly after the request
    // line, ahead of Host.
    EXPECT_EQ(request, "GET /a HTTP/1.1\r\nIf-Modified-Since: Sun, 09 Sep 2001 01:46:40 GMT\r\nHost: h\r\n\r\n");
    std::string reply = "HTTP/1.0 200 OK\r\nServer: x\r\nDate: old\r\n\r\nbody Date: kept";
    ASSERT_TRUE(SetDate(reply, t));
    // Only the head is rewritten. The "Date: kept" after the blank line is body and stays
    // unchanged.
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nDate: Sun, 09 Sep 2001 01:46:40 GMT\r\nServer: x\r\n\r\nbody Date: kept");
    // Month 13 cannot be formatted, so SetDate reports failure and must leave the string exactly
    // as it was.
    SYSTEMTIME bad{1601, 13, 0, 1, 0, 0, 0, 0};
    std::string untouched = reply;
    EXPECT_FALSE(SetDate(untouched, bad));
    EXPECT_EQ(untouched, reply);
}

TEST(CacheHeaders, HeaderTime) {
    SYSTEMTIME t{};
    // The header name is matched without case, so "Last-modified:" finds "Last-Modified:".
    EXPECT_TRUE(HeaderTime("HTTP/1.0 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", "Last-modified:", &t));
    EXPECT_EQ(t.wYear, 1994);
    EXPECT_EQ(t.wSecond, 37);
    // A value that is no HTTP date gives false, and so does a missing header.
    EXPECT_FALSE(HeaderTime("HTTP/1.0 200 OK\r\nLast-Modified: yesterday\r\n\r\n", "Last-modified:", &t));
    EXPECT_FALSE(HeaderTime("HTTP/1.0 200 OK\r\n\r\n", "Last-modified:", &t));
}

TEST(CacheHeaders, ReplyStatus) {
    struct Case {
        const char* head;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200},      {"HTTP/1.0 304 Not Modified\r\n\r\n", 304}, {"HTTP/1.1 404\r\n", 404},
        {"HTTP/2 200 OK\r\n", 200},        {"HTTP/1.1 20 OK\r\n", -1},                {"HTTP/1.1 2000 OK\r\n", -1},
        {"ICY 200 OK\r\n", -1},            {"HTTP/1.1 abc\r\n", -1},                  {"HTTP/", -1},
        {"", -1},
    };
    // The status must be exactly three digits after an "HTTP/" version, with or without a reason
    // phrase. Two or four digits, letters, another protocol word, a cut-off line and an empty
    // string all give -1.
    for (const Case& c : cases) EXPECT_EQ(ReplyStatus(c.head), c.status) << c.head;
}

TEST(CacheHeaders, HeadEndSearchedFromAnOffset) {
    // The result is the offset just past the blank line: 17 bytes of status line, 6 of "A: b\r\n"
    // and 2 more give 25. With bare LF line ends it is 16 + 5 + 1 = 22, and 0 means the head is
    // not complete yet.
    EXPECT_EQ(ReplyHeadEnd("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody"), 25u);
    EXPECT_EQ(ReplyHeadEnd("HTTP/1.0 200 OK\nA: b\n\nbody"), 22u);
    EXPECT_EQ(ReplyHeadEnd("HTTP/1.0 200 OK\r\nA: b\r\n"), 0u);
    // Starting at 22, the LF that ends "A: b", the search still finds the terminator and returns
    // the same absolute offset, 25.
    EXPECT_EQ(ReplyHeadEnd("HTTP/1.0 200 OK\r\nA: b\r\n\r\n", 22), 25u);
}

TEST(CacheHeaders, WhatMayBeShared) {
    struct Case {
        const char* head;
        bool shareable;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\nCache-Control: max-age=60, public\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\nContent-Encoding: identity\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\nX-Note: Set-Cookie: a=b\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\nSet-Cookie: id=1\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nset-cookie2: id=1\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nCache-Control: private\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nCache-Control: max-age=0, Private=\"x\"\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nCache-Control: public\r\nCache-Control: no-store\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n", false},
        // Lines after the head are body, not headers.
        {"HTTP/1.0 200 OK\r\n\r\nSet-Cookie: a=b\r\n", true},
    };
    // Header names count in any case, but only at the start of a head line. A Cache-Control
    // directive counts inside a list, with a value, in any case and on any of several
    // Cache-Control lines. Only an identity Content-Encoding keeps a reply shareable.
    for (const Case& c : cases) EXPECT_EQ(ReplyIsShareable(c.head), c.shareable) << c.head;
    EXPECT_TRUE(RequestIsPrivate("GET / HTTP/1.1\r\nCookie: a=b\r\n\r\n"));
    EXPECT_TRUE(RequestIsPrivate("GET / HTTP/1.1\r\nauthorization: Basic eA==\r\n\r\n"));
    // A Cookie or Authorization header in any case makes a request private, but "Cookie:" inside
    // the request line does not.
    EXPECT_FALSE(RequestIsPrivate("GET /Cookie: HTTP/1.1\r\nHost: h\r\n\r\n"));
}

TEST(CacheHeaders, BodyLength) {
    struct Case {
        const char* head;
        int64_t length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", 42},
        {"HTTP/1.1 200 OK\r\ncontent-length:0\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 5},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\n\r\n", -1},
    };
    // Only a plain non-negative decimal that fits int64 counts, and repeated headers must agree.
    // Any Transfer-Encoding, or no length at all, gives -1.
    for (const Case& c : cases) EXPECT_EQ(ReplyBodyLength(c.head), c.length) << c.head;
}

}  // namespace
}  // namespace kx
