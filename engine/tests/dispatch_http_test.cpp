// Proxy-form request lines, host:port texts and header edits.
#include <gtest/gtest.h>

#include "engine/dispatch/http_headers.h"
#include "engine/dispatch/http_request.h"

namespace kx {
namespace {

// Counts the method and the space after it for GET, POST and HEAD in any case. Any other method, a
// method without the space, or short input gives 0.
TEST(HttpRequest, MethodTokens) {
    EXPECT_EQ(HttpMethodLength("GET / HTTP/1.0"), 4u);
    EXPECT_EQ(HttpMethodLength("get / HTTP/1.0"), 4u);
    EXPECT_EQ(HttpMethodLength("POST /x"), 5u);
    EXPECT_EQ(HttpMethodLength("head /x"), 5u);
    EXPECT_EQ(HttpMethodLength("GETX /"), 0u);
    EXPECT_EQ(HttpMethodLength("PUT /x"), 0u);
    EXPECT_EQ(HttpMethodLength("GE"), 0u);
    EXPECT_EQ(HttpMethodLength(""), 0u);
}

// On success the host is set, and the port keeps its default when the text gives none. The text
// stops at CR. On failure the host stays empty and the port keeps its value. A port must be digits
// from 1 to 65535.
TEST(HttpRequest, ParseHostPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"example.org", true, "example.org", 80},
        {"example.org:8080", true, "example.org", 8080},
        {"10.0.0.1:1\r\nrest", true, "10.0.0.1", 1},
        {"host\r:99", true, "host", 80},
        {"h:65535", true, "h", 65535},
        {"h:65536", false, "", 80},
        {"h:0", false, "", 80},
        {"h:", false, "", 80},
        {"h:8x", false, "", 80},
        {"h:-1", false, "", 80},
        {":80", false, "", 80},
        {"", false, "", 80},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = 80;
        EXPECT_EQ(ParseHostPort(c.text, host, port), c.ok) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

// The method length comes from HttpMethodLength. Scheme and authority are cut from the request
// line and returned as host and port. The buffer changes only when the result is Rewritten.
// Malformed covers an empty host, a port out of range, a missing version and a missing line end.
TEST(HttpRequest, AbsoluteUriBecomesPath) {
    struct Case {
        std::string in;
        UriRewrite result;
        std::string out;
        std::string host;
        int port;
    } cases[] = {
        {"GET http://127.0.0.2:8080/a.html HTTP/1.1\r\nHost: x\r\n\r\n", UriRewrite::Rewritten,
         "GET /a.html HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.2", 8080},
        {"GET http://example.org/ HTTP/1.0\r\n\r\n", UriRewrite::Rewritten, "GET / HTTP/1.0\r\n\r\n",
         "example.org", 80},
        // No path: the origin gets "/" rather than two blanks.
        {"HEAD http://example.org HTTP/1.1\r\n\r\n", UriRewrite::Rewritten, "HEAD / HTTP/1.1\r\n\r\n",
         "example.org", 80},
        {"POST http://h:81/form?a=1 HTTP/1.1\r\n\r\nbody", UriRewrite::Rewritten,
         "POST /form?a=1 HTTP/1.1\r\n\r\nbody", "h", 81},
        {"GET /local.html HTTP/1.1\r\n\r\n", UriRewrite::NotAbsolute, "GET /local.html HTTP/1.1\r\n\r\n", "", 80},
        // "://" far behind the method is a path, not a scheme.
        {"GET /redirect?to=http://x/ HTTP/1.1\r\n\r\n", UriRewrite::NotAbsolute,
         "GET /redirect?to=http://x/ HTTP/1.1\r\n\r\n", "", 80},
        {"GET http:///path HTTP/1.1\r\n\r\n", UriRewrite::Malformed, "GET http:///path HTTP/1.1\r\n\r\n", "", 80},
        {"GET http://h:99999/ HTTP/1.1\r\n\r\n", UriRewrite::Malformed, "GET http://h:99999/ HTTP/1.1\r\n\r\n", "",
         80},
        {"GET http://h\r\n\r\n", UriRewrite::Malformed, "GET http://h\r\n\r\n", "", 80},
        {"GET http://h", UriRewrite::Malformed, "GET http://h", "", 80},
    };
    for (const Case& c : cases) {
        std::string buf = c.in;
        std::string host;
        int port = 80;
        EXPECT_EQ(RewriteAbsoluteUri(buf, HttpMethodLength(buf), host, port), c.result) << c.in;
        EXPECT_EQ(buf, c.out) << c.in;
        EXPECT_EQ(host, c.host) << c.in;
        EXPECT_EQ(port, c.port) << c.in;
    }
}

// The first byte must match exactly, and the rest match in any case. The optional third argument
// is the start offset. The result is -1 for empty text, an empty needle, or a needle longer than
// the text.
TEST(HttpHeaders, FindTextMatchesFirstByteExactly) {
    EXPECT_EQ(FindText("abc Date: x", "Date:"), 4);
    EXPECT_EQ(FindText("abc DATE: x", "Date:"), 4);
    EXPECT_EQ(FindText("abc date: x", "Date:"), -1);  // first byte must match exactly
    EXPECT_EQ(FindText("Date: Date:", "Date:", 1), 6);
    EXPECT_EQ(FindText("", "x"), -1);
    EXPECT_EQ(FindText("x", ""), -1);
    EXPECT_EQ(FindText("ab", "abc"), -1);
}

// Only header lines in the head are searched, so the X-Content-Length line and the copy in the
// body are ignored. HeaderValue keeps the leading space after the colon. HeaderInt returns -1 for
// a missing, non-numeric or overflowing value.
TEST(HttpHeaders, ValuesComeFromHeaderLinesOnly) {
    std::string reply =
        "HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\nContent-Length: 1234\r\nDate: Sun, 06 Nov 1994\r\n\r\n"
        "Content-Length: 99\r\n";
    EXPECT_EQ(HeaderInt(reply, "Content-Length:"), 1234);
    EXPECT_EQ(HeaderInt(reply, "Missing:"), -1);
    EXPECT_EQ(HeaderInt("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", "Content-Length:"), -1);
    EXPECT_EQ(HeaderInt("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", "Content-Length:"), -1);
    EXPECT_EQ(HeaderValue(reply, "Date:"), std::optional<std::string>(" Sun, 06 Nov 1994"));
    EXPECT_EQ(HeaderValue("HTTP/1.1 200 OK\r\nDate: x", "Date:"), std::nullopt);  // no line end
    // Only in the body: not a header.
    EXPECT_EQ(HeaderInt("HTTP/1.1 200 OK\r\n\r\nContent-Length: 7\r\n", "Content-Length:"), -1);
}

// Removes If-Modified-Since, If-None-Match, Unless-Modified-Since and Range lines, even a
// lowercase "range:". X-Range is kept, and the request line is never touched.
TEST(HttpHeaders, ConditionalHeadersDropped) {
    std::string request =
        "GET / HTTP/1.1\r\nHost: h\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nX-Range: keep\r\n"
        "range: bytes=0-1\r\nIf-None-Match: \"a\"\r\nUnless-Modified-Since: x\r\nAccept: */*\r\n\r\n";
    DropConditionalHeaders(request);
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: h\r\nX-Range: keep\r\nAccept: */*\r\n\r\n");
    std::string untouched = "GET /Range:/ HTTP/1.1\r\nHost: h\r\n\r\n";
    DropConditionalHeaders(untouched);
    EXPECT_EQ(untouched, "GET /Range:/ HTTP/1.1\r\nHost: h\r\n\r\n");
}

// The text is inserted just after the first line end. Without any line end the call returns false
// and leaves the request as it was.
TEST(HttpHeaders, InsertAfterFirstLine) {
    std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    EXPECT_TRUE(InsertAfterFirstLine(request, "If-Modified-Since: x\r\n"));
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nIf-Modified-Since: x\r\nHost: h\r\n\r\n");
    std::string noLine = "GET /";
    EXPECT_FALSE(InsertAfterFirstLine(noLine, "x"));
    EXPECT_EQ(noLine, "GET /");
}

// The result is the offset just past the blank line. A 14-byte request line plus "\r\n\r\n" gives
// 18; with bare LFs it gives 16. It is 0 while the head is incomplete.
TEST(HttpHeaders, HeadLength) {
    EXPECT_EQ(HeadLength("GET / HTTP/1.1\r\n\r\nbody"), 18u);
    EXPECT_EQ(HeadLength("GET / HTTP/1.0\n\nbody"), 16u);
    EXPECT_EQ(HeadLength("GET / HTTP/1.1\r\nHost: h\r\n"), 0u);
    EXPECT_EQ(HeadLength(""), 0u);
}

}  // namespace
}  // namespace kx
