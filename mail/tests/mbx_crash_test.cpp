// Crash test: a child process stores, flags and deletes messages in a loop and is killed with SIGKILL at a
// random point, many times over. After every kill the store must open, every message the child reported
// stored must be there byte-exact (unless it reported deleting it), no message may be partial, no id may
// be reused, and UIDNext on disk must be above every id.
//
// KESTRIX_CRASH_ROUNDS sets the number of rounds (default 60).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "mail/store/mbx_store.h"
#include "mail/tests/support/mail_test_support.h"

using namespace kx::mail;
using namespace kx::mailtest;

namespace {

const char* const kBoxes[] = {"\\00000001", "\\crash\\INBOX"};
constexpr int kBoxCount = 2;

// What the child tells the parent after an operation has returned success. Written with one write()
// below PIPE_BUF, so a kill never leaves half a report.
struct Report {
    char op;  // 'S' stored, 'P' about to delete, 'D' deleted
    uint8_t box;
    uint32_t id;
    uint32_t round;
    uint32_t seq;
};

uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// The message of (round, seq), regenerated exactly from its first line.
MsgContent Expected(uint32_t round, uint32_t seq) {
    MsgContent c;
    uint64_t h = Mix((uint64_t(round) << 32) | seq);
    c.host = "client" + std::to_string(h % 7) + ".lan";
    c.sender = "<s" + std::to_string(seq) + "@x>";
    for (uint64_t i = 0; i <= h % 3; ++i) c.recipients.push_back("<r" + std::to_string(i) + "@y>");
    char first[64];
    std::snprintf(first, sizeof first, "X-Crash: %u %u\r\n", round, seq);
    c.lines.push_back(first);
    c.lines.push_back("Subject: crash test\r\n");
    c.lines.push_back("\r\n");
    size_t n = h % 40;
    for (size_t i = 0; i < n; ++i) c.lines.push_back(std::string(1 + Mix(h + i) % 120, char('a' + i % 26)) + "\r\n");
    if (h % 25 == 0) c.lines.push_back(std::string(100 * 1024, 'B') + "\r\n");  // now and then a big one
    c.flags = MsgFlagRecent;
    c.date = 1000000 + seq;
    return c;
}

[[noreturn]] void ChildLoop(const std::string& root, uint32_t round, int reportFd, uint32_t seed) {
    QVMbxList list(root, nullptr);
    if (!list.IsValid()) ::_exit(3);
    std::mt19937 rng(seed);
    QVMbx* boxes[kBoxCount];
    std::vector<uint32_t> ids[kBoxCount];
    for (int b = 0; b < kBoxCount; ++b) {
        boxes[b] = list.OpenMbxByName(kBoxes[b], true);
        if (!boxes[b]) ::_exit(4);
        uint32_t n = 0;
        boxes[b]->GetMsgCount(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t id;
            if (boxes[b]->GetMsgIdAt(i, id)) ids[b].push_back(id);
        }
    }
    char ready = 'R';
    (void)!::write(reportFd, &ready, 1);
    for (uint32_t seq = 0;; ++seq) {
        int b = static_cast<int>(rng() % kBoxCount);
        QVMbx* m = boxes[b];
        MsgContent c = Expected(round, seq);
        uint32_t id;
        m->Lock(kWaitForever);
        if (m->CreateMsg(id, c.host, c.sender, &c.recipients, c.lines, c.flags, c.date)) {
            Report r{'S', static_cast<uint8_t>(b), id, round, seq};
            (void)!::write(reportFd, &r, sizeof r);
            ids[b].push_back(id);
        }
        if (!ids[b].empty() && rng() % 3 == 0) m->SetMsgFlags(ids[b][rng() % ids[b].size()], MsgFlagRecent | MsgFlagSeen);
        // Keep the mailboxes small: delete the oldest messages.
        while (ids[b].size() > 60 || (!ids[b].empty() && rng() % 4 == 0)) {
            uint32_t victim = ids[b].front();
            ids[b].erase(ids[b].begin());
            Report p{'P', static_cast<uint8_t>(b), victim, 0, 0};
            (void)!::write(reportFd, &p, sizeof p);
            if (m->DeleteMsg(victim)) {
                Report r{'D', static_cast<uint8_t>(b), victim, 0, 0};
                (void)!::write(reportFd, &r, sizeof r);
            }
        }
        m->Unlock();
    }
}

struct Known {
    uint32_t round, seq;
};

TEST(MailStoreCrash, KilledWritersNeverLoseOrTearMail) {
    TempHome home;
    std::string root = home / "MailBox";
    makeDir(root + "/crash");
    int rounds = 60;
    if (const char* env = std::getenv("KESTRIX_CRASH_ROUNDS")) rounds = std::max(1, std::atoi(env));

    std::mt19937 rng(12345);
    std::map<uint32_t, Known> everStored[kBoxCount];  // every id ever seen, with the message it carried
    std::set<uint32_t> live[kBoxCount];               // reported stored and not reported deleted
    size_t totalStored = 0, totalDeleted = 0, unreportedFound = 0;

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ChildLoop(root, static_cast<uint32_t>(round), fds[1], rng());
        }
        ::close(fds[1]);
        char ready = 0;
        ASSERT_EQ(::read(fds[0], &ready, 1), 1);
        // Every other round the kill waits for the first report, so however slow the machine, the child
        // gets some work done; the others may kill it before it stored anything.
        std::vector<Report> early;
        if (round % 2) {
            Report first;
            ASSERT_EQ(::read(fds[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
            early.push_back(first);
        }
        ::usleep(static_cast<useconds_t>(rng() % 80000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself, status " << status;
        Report r;
        ssize_t n;
        std::set<uint32_t> deleted[kBoxCount];
        auto next = [&]() -> ssize_t {
            if (early.empty()) return ::read(fds[0], &r, sizeof r);
            r = early.back();
            early.pop_back();
            return sizeof r;
        };
        while ((n = next()) == sizeof r) {
            if (r.op == 'S') {
                auto [it, fresh] = everStored[r.box].emplace(r.id, Known{r.round, r.seq});
                ASSERT_TRUE(fresh || (it->second.round == r.round && it->second.seq == r.seq))
                    << "id " << r.id << " reused";
                live[r.box].insert(r.id);
                ++totalStored;
            } else if (r.op == 'P') {
                live[r.box].erase(r.id);  // may or may not be gone
            } else {
                deleted[r.box].insert(r.id);
                ++totalDeleted;
            }
        }
        ASSERT_EQ(n, 0) << "half a report";
        ::close(fds[0]);

        // What is on disk, before the store touches anything.
        for (int b = 0; b < kBoxCount; ++b) {
            std::string dir = root + (b == 0 ? "/00000001" : "/crash/INBOX");
            std::string info = readFile(dir + "/MBXINFO.DAT");
            ASSERT_EQ(info.size(), 12u) << "MBXINFO.DAT torn";
            uint32_t uidNext = GetLe32(info.data() + 4);
            for (const auto& [name, content] : snapshotTree(dir)) {
                uint32_t id;
                if (MsgIdFromFileName(name, &id)) {
                    EXPECT_GT(uidNext, id) << name;
                }
            }
        }

        QVMbxList list(root, nullptr);
        ASSERT_TRUE(list.IsValid());
        for (int b = 0; b < kBoxCount; ++b) {
            QVMbx* m = list.OpenMbxByName(kBoxes[b], false);
            ASSERT_NE(m, nullptr);
            uint32_t count = 0;
            ASSERT_TRUE(m->GetMsgCount(count));
            std::set<uint32_t> present;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t id, size;
                ASSERT_TRUE(m->GetMsgIdAt(i, id));
                present.insert(id);
                MsgContent got;
                ASSERT_TRUE(m->ReadMsg(id, got)) << "unreadable message " << id;
                ASSERT_GE(got.lines.size(), 1u);
                unsigned r0, s0;
                ASSERT_EQ(std::sscanf(got.lines[0].c_str(), "X-Crash: %u %u", &r0, &s0), 2) << id;
                MsgContent want = Expected(r0, s0);
                EXPECT_EQ(got.lines, want.lines) << "message " << id << " differs";
                EXPECT_EQ(got.host, want.host);
                EXPECT_EQ(got.sender, want.sender);
                EXPECT_EQ(got.recipients, want.recipients);
                EXPECT_EQ(got.date, want.date);
                EXPECT_TRUE(got.flags == MsgFlagRecent || got.flags == (MsgFlagRecent | MsgFlagSeen));
                ASSERT_TRUE(m->GetMsgSizeById(id, size));
                uint32_t sum = 0;
                for (auto& l : want.lines) sum += static_cast<uint32_t>(l.size());
                EXPECT_EQ(size, sum) << "message " << id << " partial";
                // A message stored just before the kill, not yet reported, is whole too; remember it.
                auto [it, fresh] = everStored[b].emplace(id, Known{r0, s0});
                EXPECT_TRUE(it->second.round == r0 && it->second.seq == s0) << "id " << id << " reused";
                if (fresh) ++unreportedFound;
            }
            for (uint32_t id : live[b]) EXPECT_TRUE(present.count(id)) << "stored message " << id << " lost";
            for (uint32_t id : deleted[b]) EXPECT_FALSE(present.count(id)) << "deleted message " << id << " is back";
            live[b] = present;
            uint32_t next;
            m->GetUIDNext(next, false);
            if (!present.empty()) {
                EXPECT_GT(next, *present.rbegin());
            }
            m->Release();
        }
        if (HasFailure()) break;
    }
    std::printf("crash test: %d rounds, %zu messages reported stored, %zu deleted, %zu found stored but unreported\n",
                rounds, totalStored, totalDeleted, unreportedFound);
    EXPECT_GE(totalStored, static_cast<size_t>(rounds / 2));
}

}  // namespace
