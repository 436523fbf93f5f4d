// Two processes on one home: the second cannot start the store (the machine-wide "QVMBXENV"), and the
// first one's mail and work go on unharmed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "mail/store/mbx_store.h"
#include "mail/tests/support/mail_test_support.h"

using namespace kx::mail;
using namespace kx::mailtest;

namespace {

// Runs fn in a child process; its exit code.
template <class Fn>
int InChild(Fn fn) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(TwoProcesses, SecondStoreOnTheSameHomeIsRefused) {
    TempHome home;
    makeDir(home / "VASKER");
    writeFile(home / "VASKER/VASKER.CFG", "5, MAILBOX.TRC, N, NS\r\n");
    ASSERT_TRUE(MBXSServerInit());
    EXPECT_FALSE(MbxLocalHostName().empty());
    QVMbx* m = MbxStoreList()->OpenMbxById(1, true);
    ASSERT_NE(m, nullptr);
    std::vector<std::string> lines = {"Subject: first\r\n", "\r\n", "kept\r\n"};
    uint32_t id;
    ASSERT_TRUE(m->CreateMsg(id, std::string("h"), std::string("<a@b>"), nullptr, lines, MsgFlagRecent));
    auto before = snapshotTree(home / "MailBox");

    std::string root = home / "MailBox";
    int rc = InChild([&root] {
        // A second copy of the program on this home.
        if (MBXSServerInit()) return 1;
        QVMbxList other(root, nullptr);
        return other.IsValid() ? 2 : 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(snapshotTree(home / "MailBox"), before);
    std::string trace = readFile(home / "MAILBOX.TRC");
    EXPECT_NE(trace.find("|QVMbxList: mbx already active\r\n"), std::string::npos) << trace;

    // The first store carries on.
    MsgContent c;
    ASSERT_TRUE(m->ReadMsg(id, c));
    EXPECT_EQ(c.lines, lines);
    uint32_t id2;
    ASSERT_TRUE(m->CreateMsg(id2, std::nullopt, std::nullopt, nullptr, lines, 0));
    EXPECT_EQ(id2, id + 1);
    m->Release();
    EXPECT_TRUE(MBXSServerTerminate());

    // Once it stopped, another process may start the store.
    EXPECT_EQ(InChild([] { return MBXSServerInit() && MBXSServerTerminate() ? 0 : 1; }), 0);
    EXPECT_NE(readFile(home / "MAILBOX.TRC").find("MBXSServerTerminate: closing trace manager."), std::string::npos);
}

TEST(StoreStop, MailboxesStillInUseAreNotPulledFromUnderTheirUsers) {
    // A session that still holds a mailbox when the store stops keeps a working object: the stop waits a
    // while, then leaves the store's objects alone until the process ends.
    TempHome home;
    ASSERT_TRUE(MBXSServerInit());
    QVMbx* m = MbxStoreList()->OpenMbxById(1, true);
    ASSERT_NE(m, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(MBXSServerTerminate());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(MbxStoreList(), nullptr);
    uint32_t id;
    EXPECT_TRUE(m->CreateMsg(id, std::nullopt, std::nullopt, nullptr, {"late\r\n"}, 0));
    m->Release();
}

TEST(StoreStop, UnreferencedMailboxesGoAtOnce) {
    TempHome home;
    ASSERT_TRUE(MBXSServerInit());
    QVMbx* m = MbxStoreList()->OpenMbxById(1, true);
    m->Release();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(MBXSServerTerminate());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(MBXSServerInit());  // the name was given back
    EXPECT_TRUE(MBXSServerTerminate());
}

}  // namespace
