/*
 * Tests the MsgThread life cycle. It covers messages posted before or while the thread is
 * suspended, dispatch through handlers registered with OnMessage, and the OnThreadMessage fallback
 * for other ids. It also covers the order of InitInstance, messages and ExitInstance, and the exit
 * code. Each WorkerThread writes what it did to a Journal held by shared_ptr, so the test can read
 * it even after an auto-deleting thread has deleted itself.
 */
#include "platform/msg/messages.h"
#include "platform/msg/msg_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kx {
namespace {

// Ids mapped with OnMessage; any other id reaches OnThreadMessage.
constexpr uint32_t kStart = 1128;
constexpr uint32_t kStop = 1127;

struct Counted {
    explicit Counted(std::atomic<int>* c) : alive(c) { ++*alive; }
    ~Counted() { --*alive; }
    std::atomic<int>* alive;
};

// Records what the thread did; shared with the test so it outlives an auto-deleting thread.
struct Journal {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> events;
    bool ended = false;
    void Add(std::string e) {
        std::lock_guard<std::mutex> g(mu);
        events.push_back(std::move(e));
    }
    void End() {
        {
            std::lock_guard<std::mutex> g(mu);
            ended = true;
        }
        cv.notify_all();
    }
    // Bounded at 5 s so a thread that never ends fails the test.
    bool WaitEnded() {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(5), [this] { return ended; });
    }
};

class WorkerThread : public MsgThread {
public:
    explicit WorkerThread(std::shared_ptr<Journal> j, bool initOk = true) : journal_(std::move(j)), initOk_(initOk) {
        OnMessage(kStart, [this](Message& m) {
            journal_->Add("start " + std::to_string(m.wParam) + " " + name);
            // Get reads the record without taking it, so it is still freed with the message and
            // the count returns to 0.
            if (m.Get<Counted>()) journal_->Add("record");
        });
        OnMessage(kStop, [this](Message&) {
            journal_->Add("stop");
            // The 4 becomes exitCode_, logged as "exit 4"; ExitInstance then returns 14.
            PostThreadMessage(WM_QUIT, 4);
        });
    }
    ~WorkerThread() override {
        journal_->Add("deleted");
        journal_->End();
    }
    std::string name;  // set between a suspended create and the resume

protected:
    bool InitInstance() override {
        journal_->Add("init " + name);
        return initOk_;
    }
    int ExitInstance() override {
        journal_->Add("exit " + std::to_string(exitCode_));
        // The returned value, not exitCode_, becomes ExitCode: 4 + 10 = 14 after kStop, and 0 + 10
        // if no quit code was given.
        return exitCode_ + 10;
    }
    LRESULT OnThreadMessage(Message& m) override {
        journal_->Add("other " + std::to_string(m.message));
        return 0;
    }

private:
    std::shared_ptr<Journal> journal_;
    bool initOk_;
};

TEST(MsgThread, SuspendedCreateKeepsEarlyPostsAndRunsTheMap) {
    auto j = std::make_shared<Journal>();
    auto* t = new WorkerThread(j);
    std::atomic<int> alive{0};
    // Posted before the thread even exists: the queue is there from construction.
    ASSERT_TRUE(t->PostThreadMessage(kStart, 1, 0, NewPayload<Counted>(&alive)));
    ASSERT_TRUE(t->CreateThread(/*suspended=*/true));
    // Set while suspended, so InitInstance already logs "init relay".
    t->name = "relay";
    // 5000 has no mapped handler and ends up in OnThreadMessage as "other 5000".
    t->PostThreadMessage(5000);
    t->PostThreadMessage(kStop);
    auto q = t->Queue();
    t->ResumeThread();  // auto-deletes at the end
    ASSERT_TRUE(j->WaitEnded());
    // The early post comes first, then the later ones in order, then exit and the self-delete.
    std::vector<std::string> want{"init relay", "start 1 relay", "record", "other 5000", "stop", "exit 4", "deleted"};
    EXPECT_EQ(j->events, want);
    EXPECT_EQ(alive, 0);
    // Posting to the ended thread is harmless and frees the record.
    EXPECT_FALSE(PostThreadMessage(q, kStart, 2, 0, NewPayload<Counted>(&alive)));
    EXPECT_FALSE(PostThreadMessage(q->ThreadId(), kStart, 2, 0, NewPayload<Counted>(&alive)));
    EXPECT_EQ(alive, 0);
}

TEST(MsgThread, PendingRecordsAreFreedWhenTheThreadQuits) {
    auto j = std::make_shared<Journal>();
    auto* t = new WorkerThread(j);
    std::atomic<int> alive{0};
    t->PostThreadMessage(WM_QUIT, 0);
    t->PostThreadMessage(kStart, 1, 0, NewPayload<Counted>(&alive));  // behind WM_QUIT: never delivered
    EXPECT_EQ(alive, 1);
    ASSERT_TRUE(t->CreateThread());
    ASSERT_TRUE(j->WaitEnded());
    EXPECT_EQ(alive, 0);
    // Only init, exit and deleted: nothing behind WM_QUIT was delivered, and its record was still
    // freed.
    EXPECT_EQ(j->events.size(), 3u);  // init, exit, deleted
}

TEST(MsgThread, FailedInitGoesStraightToExit) {
    auto j = std::make_shared<Journal>();
    auto* t = new WorkerThread(j, /*initOk=*/false);
    t->PostThreadMessage(kStart, 1);
    ASSERT_TRUE(t->CreateThread());
    ASSERT_TRUE(j->WaitEnded());
    // A failed InitInstance skips the posted kStart, and with no quit code the exit code is 0.
    std::vector<std::string> want{"init ", "exit 0", "deleted"};
    EXPECT_EQ(j->events, want);
}

TEST(MsgThread, JoinableThreadReportsItsExitCode) {
    auto j = std::make_shared<Journal>();
    {
        WorkerThread t(j);
        // Without auto-delete the object outlives its thread, so Join and ExitCode can be used.
        t.autoDelete = false;
        ASSERT_TRUE(t.CreateThread());
        t.PostThreadMessage(kStop);
        t.Join();
        // kStop quits with 4, and ExitInstance turns it into 14.
        EXPECT_EQ(t.ExitCode(), 14);
    }
    EXPECT_TRUE(j->WaitEnded());
}

TEST(MsgThread, NeverResumedThreadEndsWithoutRunning) {
    auto j = std::make_shared<Journal>();
    {
        WorkerThread t(j);
        t.autoDelete = false;
        ASSERT_TRUE(t.CreateThread(true));
    }
    // A thread never resumed runs neither InitInstance nor ExitInstance; only the destructor logs.
    EXPECT_EQ(j->events, std::vector<std::string>{"deleted"});
}

}  // namespace
}  // namespace kx
