/*
 * Checks the named mutex and event wrappers. A forked child holds a name that this process cannot
 * create until the child is killed. Within one process, Create refuses an existing name while Open
 * attaches to the same handle. Locks are recursive, owner-checked and time-limited, events stay
 * signalled until reset, and objects that were never created or were closed refuse every
 * operation.
 */
#include "mail/util/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mail/tests/support/mail_test_support.h"
#include "platform/base/errors.h"

using namespace kx::mail;
using kx::mailtest::TempHome;

namespace {

// A child process that creates the named mutex and holds it until killed; returns once it holds it.
pid_t HoldNameInChild(const char* name) {
    // The pipe lets the parent block until the child reports whether its Create succeeded, so the
    // caller never races the child's setup.
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        NamedMutex m(name);
        char c = m.Create() ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        // The child never exits on its own; only the caller's SIGKILL ends it.
        for (;;) ::pause();
    }
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(c, '1');
    return pid;
}

TEST(NamedMutex, NameHeldByAnotherProcessUntilItDies) {
    TempHome home;
    pid_t pid = HoldNameInChild("QVMBXENV");
    NamedMutex m("QVMBXENV");
    // While the child holds the name, Create fails with ERROR_ALREADY_EXISTS and leaves this
    // object unusable.
    EXPECT_FALSE(m.Create());
    EXPECT_EQ(m.LastError(), kx::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(m.IsUsable());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // waitpid above makes sure the child is gone before Create is retried.
    EXPECT_TRUE(m.Create());  // a crashed holder leaves no stale name
}

TEST(NamedMutex, SecondCreateInOneProcessFailsOpenAdopts) {
    TempHome home;
    NamedMutex a("SMTPSESS");
    ASSERT_TRUE(a.Create());
    EXPECT_FALSE(a.Create());  // already usable
    NamedMutex b("SMTPSESS");
    // A second object in the same process also cannot Create a held name, but its Open succeeds
    // and shares the first object's handle.
    EXPECT_FALSE(b.Create());
    EXPECT_TRUE(b.Open());
    EXPECT_EQ(b.GetHandle(), a.GetHandle());
    NamedMutex c("OTHER");
    EXPECT_FALSE(c.Open());
    ASSERT_TRUE(a.Close());
    NamedMutex d("SMTPSESS");
    EXPECT_TRUE(d.Create());

    NamedMutex u1, u2;
    EXPECT_TRUE(u1.Create());
    EXPECT_TRUE(u2.Create());  // unnamed objects never clash
    NamedMutex u3;
    // Open with a handle wraps an existing unnamed object, so u3 can lock it and u1, on the same
    // thread, can release it.
    EXPECT_TRUE(u3.Open(u1.GetHandle()));
    EXPECT_TRUE(u3.Lock(0));
    EXPECT_TRUE(u1.Unlock());  // one lock behind two wrappers
}

TEST(NamedMutex, RecursiveOwnerCheckedAndTimed) {
    NamedMutex m;
    ASSERT_TRUE(m.Create());
    ASSERT_TRUE(m.Lock(kWaitForever));
    ASSERT_TRUE(m.Lock(0));  // recursive
    std::atomic<int> step{0};
    std::thread other([&] {
        EXPECT_FALSE(m.Lock(0));
        EXPECT_FALSE(m.Unlock());  // not the owner
        auto start = std::chrono::steady_clock::now();
        // A timed lock waits roughly its full 100 ms before failing; the 90 ms bound leaves room
        // for clock granularity.
        EXPECT_FALSE(m.Lock(100));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
        step = 1;
        EXPECT_TRUE(m.Lock(kWaitForever));
        EXPECT_TRUE(m.Unlock());
    });
    while (step == 0) std::this_thread::yield();
    EXPECT_TRUE(m.Unlock());
    EXPECT_TRUE(m.Unlock());
    other.join();
}

TEST(NamedEvent, ManualResetWaits) {
    NamedEvent e;
    ASSERT_TRUE(e.Create());
    EXPECT_FALSE(e.Wait(0));
    EXPECT_TRUE(e.Set());
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));  // stays signalled
    // msWaitReset returns true on a signalled event and clears it, so the following 50 ms wait
    // times out.
    EXPECT_TRUE(e.msWaitReset(0));
    EXPECT_FALSE(e.msWaitReset(50));
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        e.Set();
    });
    EXPECT_TRUE(e.msWaitReset(kWaitForever));
    setter.join();
    EXPECT_TRUE(e.Set());
    EXPECT_TRUE(e.Reset());
    EXPECT_FALSE(e.Wait(0));
}

TEST(NamedEvent, NamedEventsShareTheMachineWideNames) {
    TempHome home;
    NamedEvent a("POP3Req");
    ASSERT_TRUE(a.Create());
    NamedEvent b("POP3Req");
    // Create on a name that already exists fails, while Open attaches, so a Set through one object
    // is seen by a Wait through the other.
    EXPECT_FALSE(b.Create());
    EXPECT_TRUE(b.Open());
    EXPECT_TRUE(a.Set());
    EXPECT_TRUE(b.Wait(0));
}

TEST(NamedObjects, UnusableObjectsRefuseEverything) {
    NamedMutex m("X");
    EXPECT_FALSE(m.Lock(0));
    EXPECT_FALSE(m.Unlock());
    EXPECT_FALSE(m.Close());
    NamedEvent e;
    EXPECT_FALSE(e.Set());
    EXPECT_FALSE(e.Reset());
    EXPECT_FALSE(e.Wait(0));
    EXPECT_FALSE(e.msWaitReset(0));
    EXPECT_FALSE(e.Close());
    ASSERT_TRUE(e.Create());
    ASSERT_TRUE(e.Close());
    EXPECT_FALSE(e.Set());
}

}  // namespace
