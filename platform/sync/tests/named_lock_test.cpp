/*
 * Tests NamedLock across processes with forked children, and across threads within one process.
 * HoldInChild forks a child that tries the lock through its own NamedLock, writes '1' or '0' to a
 * pipe, then holds until killed or for holdMs. The parent blocks on the pipe read, so each test
 * knows the child's result before it goes on. Each test uses a fresh temporary folder; the
 * home-folder test points the home at it.
 */
#include "platform/sync/named_lock.h"

#include "platform/base/home.h"
#include "platform/base/tests/test_dir.h"
#include "platform/sync/event.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kx {
namespace {

// A child process that takes the lock, reports on a pipe and holds it until killed (or for holdMs).
struct Child {
    pid_t pid = -1;
    bool gotLock = false;
};

Child HoldInChild(const std::string& dir, const std::string& name, int holdMs) {
    int fds[2];
    // A failed pipe returns pid -1 and gotLock false, which the callers' asserts catch.
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        NamedLock lock(name, dir);
        char ok = lock.TryLock() ? '1' : '0';
        (void)!::write(fds[1], &ok, 1);
        // A negative holdMs holds forever; pause returns only for a caught signal, and SIGKILL
        // ends the child.
        if (holdMs < 0) for (;;) ::pause();
        ::usleep(static_cast<useconds_t>(holdMs) * 1000);
        ::_exit(0);  // the lock goes with the process
    }
    ::close(fds[1]);
    // Stays '0' if the child dies before writing, since read then returns end of file.
    char ok = '0';
    (void)!::read(fds[0], &ok, 1);
    ::close(fds[0]);
    return {pid, ok == '1'};
}

TEST(NamedLock, RefusedWhileAnotherProcessHoldsItAndFreedWhenItDies) {
    test::TempDir d;
    Child child = HoldInChild(d.path(), "QVMBXENV", -1);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.gotLock);

    NamedLock mine("QVMBXENV", d.path());
    EXPECT_FALSE(mine.TryLock());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // A 30 ms Lock polls and times out while the child is still alive.
    EXPECT_FALSE(mine.Lock(30));

    NamedLock other("SMTPSESS", d.path());
    EXPECT_TRUE(other.TryLock()) << "names are independent";

    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    EXPECT_TRUE(mine.TryLock()) << "a killed holder leaves no stale lock";
}

TEST(NamedLock, LockWithTimeOutWaitsForTheOtherProcessToLetGo) {
    test::TempDir d;
    Child child = HoldInChild(d.path(), "POP3SESS", 150);
    ASSERT_TRUE(child.gotLock);
    NamedLock mine("POP3SESS", d.path());
    // Polls until the child exits after about 150 ms and its lock goes with it.
    EXPECT_TRUE(mine.Lock(10000));
    ::waitpid(child.pid, nullptr, 0);

    // Now the child is the one refused.
    Child second = HoldInChild(d.path(), "POP3SESS", 0);
    EXPECT_FALSE(second.gotLock);
    ::waitpid(second.pid, nullptr, 0);
}

TEST(NamedLock, TwoObjectsInOneProcessExcludeEachOther) {
    test::TempDir d;
    NamedLock a("IMAPSESS", d.path());
    ASSERT_TRUE(a.TryLock());
    // Returns at once from the held descriptor instead of reopening.
    EXPECT_TRUE(a.TryLock()) << "the holder asking again keeps it";
    bool otherGot = true;
    std::thread t([&] {
        // A separate object opens its own description, so flock refuses it even within one
        // process.
        NamedLock b("IMAPSESS", d.path());
        otherGot = b.TryLock();
    });
    t.join();
    EXPECT_FALSE(otherGot);
    EXPECT_TRUE(a.Unlock());
    EXPECT_FALSE(a.Unlock()) << "not held any more";
    NamedLock c("IMAPSESS", d.path());
    EXPECT_TRUE(c.TryLock());
}

TEST(NamedLock, LivesUnderTheHomeAndRefusesPathNames) {
    test::TempDir d;
    SetHomeDir(d.path());
    NamedLock lock("SMTPReq");
    EXPECT_EQ(lock.Path(), d.path() + "/.locks/SMTPReq");
    EXPECT_TRUE(lock.TryLock());
    // Each bad name fails before any folder or file is made.
    for (const char* bad : {"", "../x", "a/b", ".hidden"}) {
        NamedLock l(bad, d.path());
        EXPECT_FALSE(l.TryLock()) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
}

}  // namespace
}  // namespace kx
