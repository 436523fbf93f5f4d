// Request framing on the text rows: whole first lines and heads before dispatch, bodies passed unexamined.
#include <gtest/gtest.h>

#include "engine/dispatch/stream_framer.h"

namespace kx {
namespace {

// Spells out the piece kinds as a string such as "HHBH" for the failure message.
std::string Kinds(const std::vector<StreamPiece>& pieces) {
    std::string text;
    for (const StreamPiece& p : pieces) text += p.kind == StreamPiece::Head ? 'H' : 'B';
    return text;
}

// Feeds data cut at every offset into two parts; the pieces joined per kind must not depend on the cut.
void ExpectSameAtEveryCut(const std::string& data, const std::vector<StreamPiece>& expected) {
    // Cut 0 and cut data.size() each feed one empty chunk, so an empty Feed must change nothing.
    for (size_t cut = 0; cut <= data.size(); ++cut) {
        HttpRequestFramer framer;
        std::vector<StreamPiece> out;
        ASSERT_TRUE(framer.Feed(std::string_view(data).substr(0, cut), out)) << cut;
        ASSERT_TRUE(framer.Feed(std::string_view(data).substr(cut), out)) << cut;
        // Adjacent body pieces may be split differently; compare heads exactly and bodies joined.
        std::vector<StreamPiece> merged;
        // Heads are compared piece by piece; only neighbouring body pieces are joined before
        // comparing.
        for (StreamPiece& p : out) {
            if (!merged.empty() && merged.back().kind == StreamPiece::Body && p.kind == StreamPiece::Body)
                merged.back().bytes += p.bytes;
            else
                merged.push_back(p);
        }
        ASSERT_EQ(merged.size(), expected.size()) << "cut " << cut << ": " << Kinds(merged);
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(merged[i].kind, expected[i].kind) << cut;
            EXPECT_EQ(merged[i].bytes, expected[i].bytes) << cut;
        }
    }
}

// Content-Length 9 marks exactly the nine bytes after the POST head as body, even though they look
// like a request. The HEAD after them is framed as a new head.
TEST(HttpRequestFramer, KeepAliveRequestsWithBodiesSplitAnywhere) {
    std::string get1 = "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n";
    std::string post = "POST http://b:81/f HTTP/1.1\r\nHost: b\r\nContent-Length: 9\r\n\r\n";
    std::string body = "GET x\r\n\r\n";  // a body that looks like a request must stay body
    std::string get2 = "HEAD http://c/ HTTP/1.1\r\n\r\n";
    ExpectSameAtEveryCut(get1 + post + body + get2, {{StreamPiece::Head, get1},
                                                      {StreamPiece::Head, post},
                                                      {StreamPiece::Body, body},
                                                      {StreamPiece::Head, get2}});
}

// A chunked body, chunk extension included, runs through the zero-size chunk and its trailer
// section. Only then does the next request start.
TEST(HttpRequestFramer, ChunkedBodyFramedToItsEnd) {
    std::string post = "POST http://b/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string body = "5;ext=1\r\nhello\r\n0\r\nTrailer: x\r\n\r\n";
    std::string next = "GET http://c/ HTTP/1.1\r\n\r\n";
    ExpectSameAtEveryCut(post + body + next,
                         {{StreamPiece::Head, post}, {StreamPiece::Body, body}, {StreamPiece::Head, next}});
}

// After a CONNECT head, everything that follows is body. Here that is a five-byte TLS record head
// and a 26-byte request, 31 bytes in all.
TEST(HttpRequestFramer, ConnectTurnsIntoTunnel) {
    std::string connect = "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n";
    std::string tls("\x16\x03\x01\x00\x05GET http://x/ HTTP/1.1\r\n\r\n", 31);
    ExpectSameAtEveryCut(connect + tls, {{StreamPiece::Head, connect}, {StreamPiece::Body, tls}});
}

// When the framer does not frame a first line's method, it passes everything fed so far on as a
// head at once, incomplete header line included.
TEST(HttpRequestFramer, UnknownFirstLineHandedOverAtOnce) {
    HttpRequestFramer framer;
    std::vector<StreamPiece> out;
    ASSERT_TRUE(framer.Feed("BREW /pot HTTP/1.1\r\nHost", out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, StreamPiece::Head);
    EXPECT_EQ(out[0].bytes, "BREW /pot HTTP/1.1\r\nHost");
}

// held() counts buffered bytes. Nothing is emitted until the blank line ends the head, and the
// head then arrives as one piece.
TEST(HttpRequestFramer, WaitsForWholeHead) {
    HttpRequestFramer framer;
    std::vector<StreamPiece> out;
    ASSERT_TRUE(framer.Feed("GE", out));
    ASSERT_TRUE(framer.Feed("T http://h/ HTTP/1.1\r\nHost: h\r\n", out));
    EXPECT_TRUE(out.empty());
    EXPECT_GT(framer.held(), 0u);
    ASSERT_TRUE(framer.Feed("\r\n", out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n");
}

// Each malformed input makes Feed return false with its own error, and the framer then refuses all
// further input. Any of three cases gives BadLength: a non-number length, two different lengths,
// or a length together with chunked. A non-chunked transfer encoding gives BadEncoding. A non-hex
// size, or chunk data not followed by CRLF, gives BadChunk.
TEST(HttpRequestFramer, MalformedStreamsFail) {
    struct Case {
        std::string data;
        FrameError error;
    } cases[] = {
        {std::string(kMaxFirstLine, 'G'), FrameError::LineTooLong},
        {"GET http://h/" + std::string(kMaxFirstLine, 'a') + " HTTP/1.1\r\n\r\n", FrameError::LineTooLong},
        {"GET http://h/ HTTP/1.1\r\n" + std::string(kMaxRequestHead, 'a'), FrameError::HeadTooLong},
        {"POST http://h/ HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", FrameError::BadLength},
        {"POST http://h/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", FrameError::BadLength},
        {"POST http://h/ HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
         FrameError::BadLength},
        {"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", FrameError::BadEncoding},
        {"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", FrameError::BadChunk},
        {"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", FrameError::BadChunk},
    };
    for (const Case& c : cases) {
        HttpRequestFramer framer;
        std::vector<StreamPiece> out;
        EXPECT_FALSE(framer.Feed(c.data, out)) << c.data.substr(0, 60);
        EXPECT_EQ(framer.error(), c.error) << c.data.substr(0, 60);
        EXPECT_FALSE(framer.Feed("GET http://h/ HTTP/1.1\r\n\r\n", out));  // stays failed
    }
}

// The same Content-Length given twice is accepted. The two body bytes come out, and the three
// bytes that start the next request stay held.
TEST(HttpRequestFramer, SameLengthTwiceIsAccepted) {
    HttpRequestFramer framer;
    std::vector<StreamPiece> out;
    ASSERT_TRUE(framer.Feed("POST http://h/ HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nokGET", out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].bytes, "ok");
    EXPECT_EQ(framer.held(), 3u);
}

// Each complete line is emitted with its terminator, and a bare LF also ends a line. A partial
// line is held across Feeds.
TEST(LineFramer, WholeLinesOnly) {
    LineFramer framer;
    std::vector<StreamPiece> out;
    ASSERT_TRUE(framer.Feed("USER a@h", out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(framer.Feed("ost\r\nPASS x\r\nPO", out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, "USER a@host\r\n");
    EXPECT_EQ(out[1].bytes, "PASS x\r\n");
    ASSERT_TRUE(framer.Feed("RT 1,2,3,4,5,6\n", out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].bytes, "PORT 1,2,3,4,5,6\n");
}

// A line that reaches kMaxFirstLine without ending fails, and so does one of that length even when
// a newline follows.
TEST(LineFramer, OversizedLineFails) {
    LineFramer framer;
    std::vector<StreamPiece> out;
    EXPECT_FALSE(framer.Feed(std::string(kMaxFirstLine, 'x'), out));
    EXPECT_EQ(framer.error(), FrameError::LineTooLong);
    LineFramer second;
    EXPECT_FALSE(second.Feed(std::string(kMaxFirstLine, 'x') + "\n", out));
}

}  // namespace
}  // namespace kx
