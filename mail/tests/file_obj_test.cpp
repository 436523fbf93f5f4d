/*
 * Tests FileObj's locking between processes: Open waiting on a holder, giving up after the retry
 * time, failing at once on a missing file, exclusive Create, racing creators, and ReadLine, plus
 * Stopwatch on a fake clock across a wrap. HoldInChild forks a process that opens the file and
 * reports over a pipe, so each timed Open starts while the file is held. Timings use the steady
 * clock, and each bound leaves a margin for scheduling.
 */
#include "mail/util/file_obj.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "mail/tests/support/mail_test_support.h"
#include "platform/base/clock.h"

using namespace kx::mail;
using kx::mailtest::TempHome;

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Another process holds the file for holdMs; the pipe tells us when it has it.
pid_t HoldInChild(const std::string& path, int holdMs) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child opens with create and reports the result over the pipe. _exit ends it without
        // running destructors, so the file is released only when the process ends.
        FileObj f(path);
        bool ok = f.Open(true);
        char c = ok ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        ::usleep(static_cast<useconds_t>(holdMs) * 1000);
        ::_exit(0);
    }
    // Blocks until the child reports, so the caller's timing starts while the file is held.
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(c, '1');
    return pid;
}

TEST(FileObj, WaitsForAnotherWriterThenGetsTheFile) {
    TempHome home;
    std::string path = home / "t.trc";
    pid_t pid = HoldInChild(path, 200);
    FileObj f(path);
    auto start = Clock::now();
    EXPECT_TRUE(f.Open(false));
    int64_t waited = MsSince(start);
    // The child holds for 200 ms after reporting. The 120 ms lower bound allows for time that
    // passed before the parent woke.
    EXPECT_GE(waited, 120);
    EXPECT_LT(waited, 5000);
    ::waitpid(pid, nullptr, 0);
}

TEST(FileObj, GivesUpAfterTheRetryTime) {
    TempHome home;
    std::string path = home / "t.trc";
    pid_t pid = HoldInChild(path, 2000);
    FileObj f(path);
    // Retrying for 300 ms every 50 ms must fail well before the 2000 ms hold ends.
    f.SetRetry(300, 50);
    auto start = Clock::now();
    EXPECT_FALSE(f.Open(true));
    int64_t waited = MsSince(start);
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 1500);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(f.Open(true));  // the holder died: the lock went with it
}

TEST(FileObj, MissingFileWithoutCreateFailsAtOnce) {
    TempHome home;
    FileObj f(home / "missing");
    auto start = Clock::now();
    EXPECT_FALSE(f.Open(false));
    EXPECT_LT(MsSince(start), 100);
    EXPECT_FALSE(kx::mailtest::exists(home / "missing"));
    // A FileObj that failed to open returns -1 from Seek and 0 from Read and Write.
    EXPECT_EQ(f.Seek(0, FileObj::FromEnd), -1);
    char b;
    EXPECT_EQ(f.Read(&b, 1), 0u);
    EXPECT_EQ(f.Write(&b, 1), 0u);
}

TEST(FileObj, CreateIsExclusive) {
    TempHome home;
    FileObj a(home / "x");
    ASSERT_TRUE(a.Create());
    FileObj b(home / "x");
    EXPECT_FALSE(b.Create());
    a.Close();
    b.SetRetry(0, 10);
    // Once a is closed, a zero retry time is enough for b to open.
    EXPECT_TRUE(b.Open(false));
}

TEST(FileObj, ConcurrentCreatorsBothGetTheFileInTurn) {
    // Two writers racing to create the same file: the loser waits for the winner instead of failing.
    TempHome home;
    std::string path = home / "race.trc";
    // Each of twenty rounds starts with no file. Both threads must succeed, and each appends "ab",
    // so the file reads "abab".
    for (int round = 0; round < 20; ++round) {
        ::unlink(path.c_str());
        bool ok[2] = {false, false};
        std::thread t[2];
        for (int i = 0; i < 2; ++i)
            t[i] = std::thread([&, i] {
                FileObj f(path);
                f.SetRetry(2000, 5);
                ok[i] = f.Open(true);
                if (ok[i]) {
                    f.Seek(0, FileObj::FromEnd);
                    f.Write("ab", 2);
                }
            });
        for (auto& th : t) th.join();
        EXPECT_TRUE(ok[0] && ok[1]) << "round " << round;
        EXPECT_EQ(kx::mailtest::readFile(path), "abab");
    }
}

TEST(FileObj, ReadLine) {
    TempHome home;
    kx::mailtest::writeFile(home / "l", std::string("ab\ncd"));
    FileObj f(home / "l");
    ASSERT_TRUE(f.Open(false));
    char buf[10];
    ASSERT_NE(f.ReadLine(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "ab\n");
    ASSERT_NE(f.ReadLine(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(f.ReadLine(buf, sizeof buf), nullptr);

    kx::mailtest::writeFile(home / "z", std::string("x\x1Ay\n", 4));
    FileObj z(home / "z");
    ASSERT_TRUE(z.Open(false));
    ASSERT_NE(z.ReadLine(buf, sizeof buf), nullptr);
    // Byte 0x1A is kept as an ordinary character. A capacity of 2 returns one byte, and a capacity
    // of 1 returns null and leaves an empty string.
    EXPECT_STREQ(buf, "x\x1A");
    ASSERT_NE(z.ReadLine(buf, 2), nullptr);  // capacity 2: one byte per line
    EXPECT_STREQ(buf, "y");
    buf[0] = 'q';
    EXPECT_EQ(z.ReadLine(buf, 1), nullptr);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(z.ReadLine(buf, 0), nullptr);
}

TEST(Stopwatch, CountsAcrossTheStampWrapAndStops) {
    // Elapsed counts 250 across the wrap. After Stop the count stays at 250 while the clock moves
    // 1000. Restart returns 300, and the next Elapsed counts from zero.
    kx::FakeClock clock(0, 9'999'900);  // 100 ms before the stamp wraps at 10,000 s
    kx::SetClock(&clock);
    Stopwatch w;
    clock.Advance(250);
    EXPECT_EQ(w.Elapsed(), 250u);
    EXPECT_EQ(w.Stop(), 0u);
    clock.Advance(1000);
    EXPECT_EQ(w.Elapsed(), 250u);
    EXPECT_EQ(w.Stop(), 250u);
    EXPECT_EQ(w.Resume(), 250u);
    clock.Advance(50);
    EXPECT_EQ(w.Restart(), 300u);
    clock.Advance(7);
    EXPECT_EQ(w.Elapsed(), 7u);
    // The real clock is restored so that later tests do not see the fake one.
    kx::SetClock(nullptr);
}

}  // namespace
