/*
 * Tests the event-log formatting helpers and the LogFile writer against a fake clock and a
 * temporary home folder. The format tests pin the exact text of traffic lines, dated log-file
 * lines, header titles, the rule line and dated archive names. The LogFile tests drive SetPath and
 * AppendLogLine: each line is stored with a CRLF ending, and a file already above kLogRollOverSize
 * is renamed to its dated archive before the next line is written. If that archive name is already
 * taken, the live file keeps growing instead.
 */
#include "engine/core/event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/tests/support/temp_home.h"

namespace kx {
namespace {

using test::FileExists;
using test::ReadFile;
using test::TempHome;
using test::WriteFile;

// Builds a SYSTEMTIME from calendar parts; the weekday and millisecond fields stay zero from the
// value initialisation.
SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s) {
    SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    return t;
}

TEST(LogFormats, LinesAndHeader) {
    SYSTEMTIME t = At(2001, 3, 7, 9, 5, 3);
    std::string traffic = FormatTrafficText(t, "Web,10.0.0.1,80,http,host,GET /");
    EXPECT_EQ(traffic, "09:05:03,Web,10.0.0.1,80,http,host,GET /");
    EXPECT_EQ(FormatLogFileLine(t, traffic), "07/03/2001,09:05:03,Web,10.0.0.1,80,http,host,GET /");
    // The header prints day and month without padding, unlike the zero-padded 07/03/2001 of
    // log-file lines, and is framed by CRLF on both sides.
    EXPECT_EQ(FormatLogHeaderTitle("Test", t), "\r\nTest log-file   (7/3/2001  09:05:03)\r\n");
    EXPECT_EQ(LogHeaderRule(), std::string(78, '-') + "\r\n");
}

TEST(LogArchiveName, DateBeforeTheExtensionOfTheLastComponent) {
    SYSTEMTIME t = At(2001, 3, 7, 0, 0, 0);
    struct Case {
        const char* path;
        const char* archive;
    } cases[] = {
        {"/var/log/Prog.log", "/var/log/Prog_7-3-2001.log"},
        {"/var/log/prog", "/var/log/prog_7-3-2001"},
        {"/opt/app.v2/log", "/opt/app.v2/log_7-3-2001"},  // a dot in a folder is no extension
        {"/opt/app.v2/a.b.log", "/opt/app.v2/a.b_7-3-2001.log"},
        {"C:\\My.Dir\\prog", "C:\\My.Dir\\prog_7-3-2001"},
        {"plain", "plain_7-3-2001"},
    };
    for (const Case& c : cases) EXPECT_EQ(LogArchiveName(c.path, t), c.archive) << c.path;
}

class LogFileTest : public ::testing::Test {
protected:
    // Installing the fake clock here and clearing it in TearDown keeps its fixed date out of other
    // tests.
    void SetUp() override { SetClock(&clock_); }
    void TearDown() override { SetClock(nullptr); }
    // 7 March 2001, 12:00:00 UTC (tests run with TZ=UTC).
    FakeClock clock_{983966400000LL};
    TempHome home_;
};

TEST_F(LogFileTest, EmptyPathWritesNothing) {
    LogFile log;
    log.AppendLogLine("x");  // no path: nothing, no crash
    log.SetPath(home_.Path("a.log"));
    log.AppendLogLine("first");
    log.AppendLogLine("second");
    // Lines written before a path is set are dropped, not buffered, and each stored line ends in
    // CRLF.
    EXPECT_EQ(ReadFile(home_.Path("a.log")), "first\r\nsecond\r\n");
}

TEST_F(LogFileTest, RollOverAboveTheLimitOnly) {
    std::string path = home_.Path("Prog.log");
    LogFile log;
    log.SetPath(path);
    // Exactly the limit is kept.
    WriteFile(path, std::string(kLogRollOverSize, 'a'));
    log.AppendLogLine("kept");
    EXPECT_FALSE(FileExists(home_.Path("Prog_7-3-2001.log")));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // kept\r\n adds 6 bytes; the file was exactly at the limit before the append, so no archive
    // was made and it now holds limit + 6 bytes.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kLogRollOverSize + 6);

    // Now above it: archived under today's date, the new file holds only the next line.
    log.AppendLogLine("next");
    // The size check runs before writing: limit + 6 is above the limit, so the whole file moves to
    // Prog_7-3-2001.log and a fresh file starts with this line.
    EXPECT_EQ(ReadFile(path), "next\r\n");
    ASSERT_TRUE(FileExists(home_.Path("Prog_7-3-2001.log")));
    std::string archived = ReadFile(home_.Path("Prog_7-3-2001.log"));
    EXPECT_EQ(archived.size(), kLogRollOverSize + 6);
}

TEST_F(LogFileTest, SecondRollOverSameDayKeepsGrowingThenArchivesNextDay) {
    std::string path = home_.Path("p.log");
    std::string archive = home_.Path("p_7-3-2001.log");
    WriteFile(archive, "first archive");
    WriteFile(path, std::string(kLogRollOverSize + 1, 'b'));
    LogFile log;
    log.SetPath(path);
    log.AppendLogLine("grows");
    EXPECT_EQ(ReadFile(archive), "first archive");  // never overwritten
    // Today's archive name is taken, so the oversized file is appended to rather than renamed:
    // limit + 1 bytes plus the 7 of grows\r\n.
    EXPECT_EQ(ReadFile(path).size(), kLogRollOverSize + 1 + 7);

    // One day in milliseconds moves the clock to 8 March, whose archive name is free, so the
    // held-back roll-over happens on the next line.
    clock_.Advance(24ull * 3600 * 1000);
    log.AppendLogLine("tomorrow");
    EXPECT_EQ(ReadFile(path), "tomorrow\r\n");
    EXPECT_TRUE(FileExists(home_.Path("p_8-3-2001.log")));
}

TEST_F(LogFileTest, PathWithoutExtensionAndDottedFolder) {
    std::string dir = home_.Path("app.v2");
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/log";
    WriteFile(path, std::string(kLogRollOverSize + 1, 'c'));
    LogFile log;
    log.SetPath(path);
    log.AppendLogLine("after");
    EXPECT_TRUE(FileExists(dir + "/log_7-3-2001"));
    EXPECT_EQ(ReadFile(path), "after\r\n");
}

TEST_F(LogFileTest, UnwritablePathDropsTheLine) {
    LogFile log;
    log.SetPath(home_.Path("no/such/dir/x.log"));
    log.AppendLogLine("dropped");  // nothing to check but that it returns
    // A missing parent folder is not created.
    EXPECT_FALSE(FileExists(home_.Path("no")));
}

TEST_F(LogFileTest, ConcurrentWritersLoseNoLine) {
    std::string path = home_.Path("busy.log");
    LogFile log;
    log.SetPath(path);
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) log.AppendLogLine("t" + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    std::string all = ReadFile(path);
    size_t lines = 0;
    // Counts CRLF endings; stepping 2 past each match keeps one pair from being counted twice. 8
    // threads of 200 lines must give 1600.
    for (size_t p = all.find("\r\n"); p != std::string::npos; p = all.find("\r\n", p + 2)) ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) {
        // Each thread's final line must appear whole, CRLF included.
        EXPECT_NE(all.find("t" + std::to_string(t) + "-" + std::to_string(kLines - 1) + "\r\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace kx
