/*
 * Tests LineSplitter, which buffers bytes from Feed and hands out LinePiece values from Next. Each
 * piece is at most a maximum length and carries whether it starts or ends a line and whether it
 * follows a CRLF. The tests also cover the command helpers SplitCommand, CutAndTrim,
 * ParseMessageNumber, FormatTrafficLine and IsLoggedCommand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/session/line_splitter.h"
#include "mail/session/session_command.h"

namespace kx::mail {
namespace {

struct Piece {
    std::string text;
    bool startsLine;
    bool afterCrLf;
};

// Feeds `bytes` in `chunk`-sized slices (substr clamps the last one) and drains every ready piece
// after each Feed. This lets tests compare the output across chunk sizes.
std::vector<Piece> Split(const std::string& bytes, size_t max, size_t chunk) {
    LineSplitter s(max);
    std::vector<Piece> out;
    LinePiece p;
    for (size_t i = 0; i < bytes.size(); i += chunk) {
        s.Feed(std::string_view(bytes).substr(i, chunk));
        while (s.Next(p)) out.push_back({p.text, p.startsLine, p.afterCrLf});
    }
    return out;
}

// In this trace "xx\n" ends in a bare LF, so the next ".\r\n" starts a line but has `afterCrLf`
// false. The ten L's fill the 10-byte maximum without ending the line, so the following ".\r\n"
// continues it. "1234\r" + "\n" is still one piece. The first piece counts as following a CRLF.
TEST(SessionLineSplitter, PiecesAndTheirLineStartsDoNotDependOnHowBytesArrive) {
    const std::string bytes = "HELO a\r\nxx\n.\r\n" + std::string(10, 'L') + ".\r\n" + "1234\r" + "\n.\r\n";
    // max 10: the 10 L's fill one piece, so ".\r\n" after them is no line start.
    const std::vector<Piece> want = {
        {"HELO a\r\n", true, true}, {"xx\n", true, true},   {".\r\n", true, false},
        {"LLLLLLLLLL", true, true}, {".\r\n", false, false}, {"1234\r\n", true, true},
        {".\r\n", true, true},
    };
    // Chunk 100 is longer than the whole input, so that case delivers everything in one Feed.
    for (size_t chunk : {1u, 2u, 3u, 7u, 100u}) {
        SCOPED_TRACE(chunk);
        auto got = Split(bytes, 10, chunk);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].text, want[i].text) << i;
            EXPECT_EQ(got[i].startsLine, want[i].startsLine) << i;
            EXPECT_EQ(got[i].afterCrLf, want[i].afterCrLf) << i;
        }
    }
}

// "123456789\r" is exactly 10 bytes, so the CR ends the first piece and the LF becomes its own
// piece. That lone "\n" is not after a CRLF, but the next piece is, because the CR and LF together
// still count.
TEST(SessionLineSplitter, ACrLfCutBetweenTwoPiecesStillBeginsTheNextLine) {
    auto got = Split("123456789\r\n.\r\n", 10, 100);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "123456789\r");
    EXPECT_EQ(got[1].text, "\n");
    EXPECT_FALSE(got[1].afterCrLf);
    EXPECT_EQ(got[2].text, ".\r\n");
    EXPECT_TRUE(got[2].afterCrLf);
}

// With the default maximum the first piece is 4095 bytes. Next then returns false instead of
// yielding the short 905-byte rest. After "\n" arrives, the rest comes out as a 906-byte
// continuation that ends the line.
TEST(SessionLineSplitter, LongLinesComeOutInPiecesOfTheMaximumAndTheRestIsKeptUntilTaken) {
    LineSplitter s;
    std::string line(5000, 'x');
    s.Feed(line);
    LinePiece p;
    ASSERT_TRUE(s.Next(p));
    EXPECT_EQ(p.text.size(), 4095u);
    EXPECT_FALSE(p.endsLine);
    EXPECT_FALSE(s.Next(p));
    EXPECT_EQ(s.Buffered(), 905u);
    s.Feed("\n");
    ASSERT_TRUE(s.Next(p));
    EXPECT_EQ(p.text.size(), 906u);
    EXPECT_FALSE(p.startsLine);
    EXPECT_TRUE(p.endsLine);
    // A tail without a line feed never comes out of Next. TakeRest hands it out once and then
    // reports nothing left.
    s.Feed("tail");
    EXPECT_FALSE(s.Next(p));
    ASSERT_TRUE(s.TakeRest(p));
    EXPECT_EQ(p.text, "tail");
    EXPECT_FALSE(s.TakeRest(p));
}

// The command word is upper-cased and has leading spaces, tabs and a non-ASCII byte dropped. A
// quoted word loses its quotes but keeps its space. The argument keeps its CRLF when present and
// is empty otherwise.
TEST(SessionCommand, CommandWordAndArgument) {
    struct Case {
        const char* line;
        const char* word;
        const char* argument;
    } cases[] = {
        {"mail FROM:<a@b.c>\r\n", "MAIL", "FROM:<a@b.c>\r\n"},
        {"  \tQuit\r\n", "QUIT", ""},
        {"\"HE LO\" x\r\n", "HE LO", "x\r\n"},
        {"\r\n", "", ""},
        {"\xE9NOOP\r\n", "NOOP", ""},
    };
    for (const auto& c : cases) {
        std::string word, argument;
        SplitCommand(c.line, word, argument);
        EXPECT_EQ(word, c.word) << c.line;
        EXPECT_EQ(argument, c.argument) << c.line;
    }
    // CutAndTrim cuts at the first CR or LF and trims spaces and tabs at both ends, keeping
    // non-ASCII bytes.
    EXPECT_EQ(CutAndTrim("  a b \r\n junk"), "a b");
    EXPECT_EQ(CutAndTrim("\t pw\xE9 \n"), "pw\xE9");
}

TEST(SessionCommand, MessageNumbersNeverWrap) {
    uint32_t v = 7;
    // Only the leading digits are read, so "42 10" gives 42.
    EXPECT_TRUE(ParseMessageNumber("42 10", v));
    EXPECT_EQ(v, 42u);
    // 4294967295 is the largest uint32_t and is accepted.
    EXPECT_TRUE(ParseMessageNumber("4294967295", v));
    EXPECT_EQ(v, 4294967295u);
    EXPECT_FALSE(ParseMessageNumber("4294967297", v));  // would wrap to 1
    // A rejected number still writes 0 into `v`.
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(ParseMessageNumber("x1", v));
    EXPECT_FALSE(ParseMessageNumber("", v));
}

TEST(SessionCommand, TrafficLinesAreCutAtTheirFirstCarriageReturn) {
    // The traffic line is "Mail," followed by the four fields joined by commas and the command cut
    // before its CR.
    EXPECT_EQ(FormatTrafficLine("pc1", 25, "smtp", "gw", "MAIL FROM:<a@b.c>\r\n"), "Mail,pc1,25,smtp,gw,MAIL FROM:<a@b.c>");
    // The prefix match ignores case ("subject:" matches "Subject:"), but a leading space stops
    // "HELO" from matching.
    EXPECT_TRUE(IsLoggedCommand("subject: x", {"Subject:"}));
    EXPECT_FALSE(IsLoggedCommand(" HELO x", {"HELO"}));
}

}  // namespace
}  // namespace kx::mail
