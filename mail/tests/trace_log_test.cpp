/*
 * Checks TraceLog against a configuration file at VASKER/VASKER.CFG under a TempHome. A FakeClock
 * fixed at kFixedMs makes every line prefix predictable. The configuration cases decide the file
 * name, echo flag and level mask. The writing cases read back the trace file and compare whole
 * text, including the level and time prefix, character replacement, the line length cap and the
 * second file.
 */
#include "mail/util/trace_log.h"

#include <gtest/gtest.h>

#include "mail/tests/support/mail_test_support.h"
#include "platform/base/clock.h"

using namespace kx::mail;
using kx::mailtest::readFile;
using kx::mailtest::TempHome;
using kx::mailtest::writeFile;

namespace {

// 09:05:07.042 UTC on 2001-02-03 (the tests run with TZ=UTC).
constexpr int64_t kFixedMs = 981191107042;

class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake clock is installed globally and removed in TearDown.
        kx::SetClock(&clock_);
        kx::mailtest::makeDir(home_ / "VASKER");
    }
    void TearDown() override { kx::SetClock(nullptr); }
    void Config(const std::string& text) { writeFile(home_ / "VASKER/VASKER.CFG", text); }

    TempHome home_;
    kx::FakeClock clock_{kFixedMs};
};

TEST_F(TraceLogTest, ConfigurationLines) {
    struct Case {
        const char* config;
        const char* file;  // expected first file name
        bool echo;
        uint32_t mask;
    } cases[] = {
        {"5, A.TRC, N, NS\r\n", "A.TRC", false, 0x2},
        {"5,A.TRC,S,SNS", "A.TRC", true, 0x5},
        {"  5 ,  A.TRC  ,  SX  ,  NNNS", "A.TRC", true, 0x8},
        {"5, A.TRC, N, S\n5, B.TRC, N, SS\n", "A.TRC", false, 0x1},        // the first full line wins
        {"5, A.TRC, S\n5, B.TRC, N, NS\n", "B.TRC", true, 0x2},            // incomplete line still sets echo
        {"3, A.TRC, S, S\n5, B.TRC, N, S\n", "B.TRC", false, 0x1},         // other module skipped whole
        {"5; A.TRC, S, S\n5, B.TRC, N, S\n", "B.TRC", false, 0x1},         // bad separator skipped whole
        {"5, C:\\LOGS\\MAILBOX.TRC, N, NS", "C:\\LOGS\\MAILBOX.TRC", false, 0x2},
        {"5, , N, S", "", false, 0},                                       // empty name traces nothing
        {"5, A.TRC, N, NSX S", "A.TRC", false, 0x2},                        // flags stop at other bytes
        {"", "", false, 0},
        {"15, A.TRC, S, S", "", false, 0},
    };
    // A config line is module, file, echo and levels; the level field sets bit i when its i-th
    // character is S, so NS gives 0x2, SNS 0x5 and NNNS 0x8. Echo is on when its field starts with
    // S, and 15 does not match module 5, so the number is compared whole.
    for (const auto& c : cases) {
        Config(c.config);
        TraceLog log(kTraceConfigPath, TraceMailStore);
        EXPECT_EQ(log.FileName(), c.file) << c.config;
        EXPECT_EQ(log.Echo(), c.echo) << c.config;
        EXPECT_EQ(log.LevelMask(), c.mask) << c.config;
    }
}

TEST_F(TraceLogTest, NamesUnderTheHomeIgnoreCase) {
    Config("5, C:\\Logs\\mail.trc, N, NS");
    kx::mailtest::makeDir(home_ / "LOGS");
    writeFile(home_ / "LOGS/MAIL.TRC", "old\r\n");
    ::rename((home_ / "VASKER").c_str(), (home_ / "vasker").c_str());
    TraceLog log(kTraceConfigPath, TraceMailStore);
    ASSERT_EQ(log.FileName(), "C:\\Logs\\mail.trc");
    EXPECT_TRUE(log.Write(1, "new"));
    // Lines are appended to existing content, prefixed with the two-digit level and the fake time.
    EXPECT_EQ(readFile(home_ / "LOGS/MAIL.TRC"), "old\r\n01|09:05:07.042|new\r\n");
}

TEST_F(TraceLogTest, LongLinesAreReadInPiecesOf127) {
    // The second piece of a long line is a line of its own.
    std::string first(127, 'x');
    // 127 x's fill the first piece, so the text after them is read as a line of its own and sets
    // P.TRC.
    Config(first + "5, P.TRC, N, S\n");
    TraceLog log(kTraceConfigPath, TraceMailStore);
    EXPECT_EQ(log.FileName(), "P.TRC");
}

TEST_F(TraceLogTest, LinePrefixReplacementAndLevels) {
    Config("5, \\LOGS\\MAILBOX.TRC, N, NS\r\n");
    kx::mailtest::makeDir(home_ / "LOGS");
    TraceLog log(kTraceConfigPath, TraceMailStore);
    EXPECT_TRUE(log.Write(1, "MBXSServerInit: Host name <%s>.", "host"));
    EXPECT_TRUE(log.Write(0, "level 0 is off"));
    // Tab and the 0xE9 byte become #, while DEL is written as is; the level 0 line is dropped
    // since the mask holds only bit 1.
    EXPECT_TRUE(log.Write(1, "tab\there \xE9 del\x7F"));
    EXPECT_EQ(readFile(home_ / "LOGS/MAILBOX.TRC"),
              "01|09:05:07.042|MBXSServerInit: Host name <host>.\r\n"
              "01|09:05:07.042|tab#here # del\x7F\r\n");
}

TEST_F(TraceLogTest, OverlongTextIsCutToTheLineBuffer) {
    Config("5, T.TRC, N, NS");
    TraceLog log(kTraceConfigPath, TraceMailStore);
    std::string big(10000, 'a');
    EXPECT_TRUE(log.Write(1, "%s", big.c_str()));
    std::string line = readFile(home_ / "T.TRC");
    // The line is 4095 bytes in all and still ends in CRLF, however long the formatted text.
    EXPECT_EQ(line.size(), 4095u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

TEST_F(TraceLogTest, EchoWithoutFileReachesStdoutForEveryLevel) {
    Config("5, , S, N");
    TraceLog log(kTraceConfigPath, TraceMailStore);
    testing::internal::CaptureStdout();
    // With no file and an N mask, echo still prints level 7 and level 40, which is beyond the 32
    // levels a mask holds, without any prefix.
    EXPECT_TRUE(log.Write(7, "seven %d", 7));
    EXPECT_TRUE(log.Write(40, "forty"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "seven 7\r\nforty\r\n");
}

TEST_F(TraceLogTest, SecondFileTakesEveryLevelAndUnopenableFileIsDropped) {
    Config("5, NOFOLDER\\X.TRC, N, NS");
    TraceLog log(kTraceConfigPath, TraceMailStore);
    log.SetSecondFileName("ALL.TRC");
    // The first file cannot be opened, so Write returns false and the name is dropped, but the
    // line still reaches the second file.
    EXPECT_FALSE(log.Write(1, "one"));  // the first file's folder does not exist
    EXPECT_EQ(log.FileName(), "");
    // Level 5 is off in the mask, yet it reaches the second file.
    EXPECT_TRUE(log.Write(5, "five"));
    EXPECT_EQ(readFile(home_ / "ALL.TRC"), "01|09:05:07.042|one\r\n05|09:05:07.042|five\r\n");
}

TEST_F(TraceLogTest, LevelRules) {
    TraceLog none(nullptr, TraceMailStore);
    bool on = true;
    // Without configuration no file is named, so a level can be neither queried nor enabled, and
    // Write does nothing yet reports success.
    EXPECT_FALSE(none.IsLevelEnabled(1, &on));
    EXPECT_FALSE(on);
    EXPECT_FALSE(none.EnableLevel(1, true));
    EXPECT_TRUE(none.Write(1, "nothing happens"));
    none.SetFileName("F.TRC");
    // Once a file is named, levels 0 to 31 can be enabled.
    EXPECT_FALSE(none.EnableLevel(32, true));
    EXPECT_TRUE(none.EnableLevel(31, true));
    EXPECT_TRUE(none.IsLevelEnabled(31, &on));
    EXPECT_TRUE(on);
    EXPECT_FALSE(none.IsLevelEnabled(32, &on));
    none.SetFileName("G.TRC");
    // Naming a new file clears the mask.
    EXPECT_EQ(none.LevelMask(), 0u);
}

TEST_F(TraceLogTest, MissingConfigurationTracesNothing) {
    TraceLog log(kTraceConfigPath, TraceMailStore);
    EXPECT_EQ(log.FileName(), "");
    EXPECT_FALSE(log.Echo());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(log.Write(1, "x"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
