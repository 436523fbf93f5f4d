/*
 * Tests the message queue that windows and threads share. The tests cover posting order and who
 * frees a message's record, closing, registered ids, and sends within a thread and across threads,
 * including nested loops and sends withdrawn on timeout. They also cover handles of gone windows,
 * timers driven by a fake clock, and a host that runs the queue from a pollable descriptor. A
 * cross-thread test builds a WindowThread whose window is made on that thread in InitInstance. It
 * waits on `ready` before touching `t.window` and relies on the thread's destructor to quit and
 * join.
 */
#include "platform/base/clock.h"
#include "platform/msg/messages.h"
#include "platform/msg/msg_thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kx {
namespace {

// Test-only ids above WM_USER, one per role a handler switches on.
constexpr uint32_t kProbe = WM_USER + 1;
constexpr uint32_t kBlock = WM_USER + 2;
constexpr uint32_t kNested = WM_USER + 3;
constexpr uint32_t kCallBack = WM_USER + 4;

// A one-shot flag a test thread can wait on with a bound.
class Flag {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> g(mu_);
            set_ = true;
        }
        cv_.notify_all();
    }
    // Returns false if the flag was not set within `ms`, so a broken queue fails the test instead
    // of hanging it.
    bool Wait(int ms = 5000) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return set_; });
    }
    bool IsSet() {
        std::lock_guard<std::mutex> g(mu_);
        return set_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool set_ = false;
};

// Counts live instances in `*alive`: posting one as a payload raises the count and freeing it
// lowers it, so a count back at 0 proves the queue released every record.
struct Counted {
    explicit Counted(std::atomic<int>* c) : alive(c) { ++*alive; }
    ~Counted() { --*alive; }
    std::atomic<int>* alive;
};

// A window whose handler is whatever the test puts in it.
class TestWindow : public MsgWindow {
public:
    std::function<LRESULT(Message&)> proc;
    // Counted even when `proc` is empty; atomic because the owner thread writes it while the test
    // thread reads it.
    std::atomic<int> timers{0};
    LRESULT WindowProc(Message& m) override {
        if (m.message == WM_TIMER) ++timers;
        return proc ? proc(m) : 0;
    }
};

// A thread that owns one TestWindow made on its own thread.
class WindowThread : public MsgThread {
public:
    // The test, not the thread, owns this object, so the destructor can still Join after the loop
    // ends.
    WindowThread() { autoDelete = false; }
    ~WindowThread() override {
        // Quitting and joining here means ExitInstance has deleted the window before any local
        // captured by its handler goes away.
        PostThreadMessage(WM_QUIT);
        Join();
    }
    TestWindow* window = nullptr;
    Flag ready;
    std::function<void(TestWindow&)> setup;

protected:
    bool InitInstance() override {
        // Made on the new thread so the window registers on this thread's queue rather than the
        // test's.
        window = new TestWindow;
        if (setup) setup(*window);
        // Set only after `setup` ran, so the test sees both the window and its handler in place.
        ready.Set();
        return true;
    }
    int ExitInstance() override {
        delete window;
        return MsgThread::ExitInstance();
    }
};

TEST(MsgQueue, PostedMessagesArriveInOrderWithTheirRecords) {
    auto q = MsgQueue::Create();
    std::atomic<int> alive{0};
    q->Post(Message(nullptr, kProbe, 1, 0, NewPayload<Counted>(&alive)));
    q->Post(Message(nullptr, kProbe, 2, 0));
    // The record is counted from the moment it is posted, before anything reads the queue.
    EXPECT_EQ(alive, 1);
    MsgQueue::SetCurrent(q);
    Message m;
    ASSERT_TRUE(q->PeekMessage(m));
    EXPECT_EQ(m.wParam, 1u);
    // Take moves the record out and leaves the message's payload null, so the record's life now
    // depends on `rec` alone (freed at the reset below).
    auto rec = m.Take<Counted>();
    ASSERT_TRUE(rec);
    EXPECT_EQ(m.payload, nullptr);
    ASSERT_TRUE(q->PeekMessage(m));
    EXPECT_EQ(m.wParam, 2u);
    // Only the two posted messages were there.
    EXPECT_FALSE(q->PeekMessage(m));
    rec.reset();
    EXPECT_EQ(alive, 0);
    MsgQueue::SetCurrent(nullptr);
}

TEST(MsgQueue, ClosedQueueFreesPendingAndRefusedRecords) {
    auto q = MsgQueue::Create();
    std::atomic<int> alive{0};
    q->Post(Message(nullptr, kProbe, 0, 0, NewPayload<Counted>(&alive)));
    q->Post(Message(nullptr, kProbe, 0, 0, NewPayload<Counted>(&alive)));
    EXPECT_EQ(alive, 2);
    q->Close();
    // Close frees records of messages still waiting.
    EXPECT_EQ(alive, 0);
    // A post refused by a closed queue frees its record too, so the count stays 0.
    EXPECT_FALSE(q->Post(Message(nullptr, kProbe, 0, 0, NewPayload<Counted>(&alive))));
    EXPECT_EQ(alive, 0);
    Message m;
    MsgQueue::SetCurrent(q);
    // Returning false with WM_QUIT in the message is what makes a GetMessage loop end.
    EXPECT_FALSE(q->GetMessage(m));  // a closed queue ends its loop
    EXPECT_EQ(m.message, WM_QUIT);
    MsgQueue::SetCurrent(nullptr);
}

TEST(MsgQueue, RegisteredIdsAreStableAndCaseInsensitive) {
    uint32_t a = RegisterWindowMessage("New di un FAX_CLIENT_INFO");
    uint32_t b = RegisterWindowMessage("Delete di un FAX_CLIENT_INFO");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_LE(a, kLastRegisteredMessage);
    EXPECT_NE(a, b);
    // Same letters in another case map to the same id.
    EXPECT_EQ(RegisterWindowMessage("new DI UN fax_client_info"), a);
    uint32_t fromThread = 0;
    // The id table is process-wide: another thread gets the same id for the same name.
    std::thread([&] { fromThread = RegisterWindowMessage("New di un FAX_CLIENT_INFO"); }).join();
    EXPECT_EQ(fromThread, a);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(MsgQueue, SendToOwnThreadIsADirectCall) {
    TestWindow w;
    int calls = 0;
    w.proc = [&](Message& m) -> LRESULT {
        ++calls;
        return static_cast<LRESULT>(m.wParam * 2);
    };
    // A send on the owner thread runs WindowProc at once: 21 * 2 = 42, with one call.
    EXPECT_EQ(SendMessage(w.GetSafeHwnd(), kProbe, 21), 42);
    EXPECT_EQ(calls, 1);
}

TEST(MsgQueue, CrossThreadSendBlocksUntilTheOwnerHandledIt) {
    Flag release;
    Flag inBlock;
    std::thread::id handlerThread;
    WindowThread t;  // last: joined before the locals its handlers use go
    t.setup = [&](TestWindow& w) {
        w.proc = [&](Message& m) -> LRESULT {
            if (m.message == kBlock) {
                inBlock.Set();
                release.Wait();
                return 0;
            }
            handlerThread = std::this_thread::get_id();
            *reinterpret_cast<int*>(m.lParam) = 7;  // the sender's stack stays valid while it waits
            return 99;
        };
    };
    ASSERT_TRUE(t.CreateThread());
    ASSERT_TRUE(t.ready.Wait());
    HWND hwnd = t.window->GetSafeHwnd();

    // The owner is parked in the kBlock handler until `release` is set, so it cannot serve the
    // send below yet.
    PostMessage(hwnd, kBlock);
    ASSERT_TRUE(inBlock.Wait());
    std::atomic<bool> returned{false};
    int value = 0;
    LRESULT result = 0;
    std::thread sender([&] {
        result = SendMessage(hwnd, kProbe, 0, reinterpret_cast<LPARAM>(&value));
        returned = true;
    });
    // The owner is busy in a handler that does not pump: the sender must still be waiting.
    LRESULT probe = 0;
    // This 50 ms send fails because the owner does not pump, and the wait also gives `sender` time
    // to reach its own wait before `returned` is checked.
    EXPECT_FALSE(SendMessageTimeout(hwnd, kProbe + 100, 0, 0, 50, &probe));
    EXPECT_FALSE(returned);
    // Once the handler returns, the owner's loop serves the waiting send: it writes 7 through the
    // sender's pointer and answers 99.
    release.Set();
    sender.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, 99);
    EXPECT_EQ(value, 7);
    // The handler ran on the owner thread, not on the test or sender thread.
    EXPECT_NE(handlerThread, std::this_thread::get_id());
}

TEST(MsgQueue, SentMessageIsServedInsideANestedLoop) {
    Flag inNested;
    std::atomic<bool> leave{false};
    std::atomic<int> nestedExit{-1};
    Flag nestedDone;
    WindowThread t;  // last: joined before the locals its handlers use go
    t.setup = [&](TestWindow& w) {
        w.proc = [&](Message& m) -> LRESULT {
            if (m.message == kNested) {
                inNested.Set();
                // The nested loop keeps serving the queue until `leave` turns true or 10 s pass;
                // the kProbe sent below sets `leave` from inside it, so `ok` is true and
                // nestedExit becomes 1.
                bool ok = MsgQueue::Current()->PumpUntil([&] { return leave.load(); }, 10000);
                nestedExit = ok ? 1 : 0;
                nestedDone.Set();
                return 0;
            }
            if (m.message == kProbe) {
                leave = true;
                return 5;
            }
            return 0;
        };
    };
    ASSERT_TRUE(t.CreateThread());
    ASSERT_TRUE(t.ready.Wait());
    HWND hwnd = t.window->GetSafeHwnd();
    PostMessage(hwnd, kNested);
    ASSERT_TRUE(inNested.Wait());
    EXPECT_EQ(SendMessage(hwnd, kProbe), 5);  // answered from inside the nested loop
    ASSERT_TRUE(nestedDone.Wait());
    EXPECT_EQ(nestedExit, 1);
}

TEST(MsgQueue, SendersServeEachOtherWhileWaiting) {
    // The main thread sends to T; T's handler sends back to a window of the main thread before returning.
    TestWindow mine;
    std::thread::id mineRanOn;
    mine.proc = [&](Message&) -> LRESULT {
        mineRanOn = std::this_thread::get_id();
        return 3;
    };
    HWND mineHwnd = mine.GetSafeHwnd();
    WindowThread t;  // last: joined before the locals its handlers use go
    t.setup = [&](TestWindow& w) {
        w.proc = [&](Message& m) -> LRESULT {
            // While T waits on this send, the main thread is itself blocked sending to T; it must
            // serve `mine` during that wait, or both would wait for ever. 3 + 1 gives the 4
            // expected below.
            if (m.message == kCallBack) return SendMessage(mineHwnd, kProbe) + 1;
            return 0;
        };
    };
    ASSERT_TRUE(t.CreateThread());
    ASSERT_TRUE(t.ready.Wait());
    EXPECT_EQ(SendMessage(t.window->GetSafeHwnd(), kCallBack), 4);
    // The callback ran on the main thread, inside its own wait.
    EXPECT_EQ(mineRanOn, std::this_thread::get_id());
}

TEST(MsgQueue, WithdrawnSendNeverRuns) {
    Flag release;
    Flag inBlock;
    std::atomic<int> probes{0};
    WindowThread t;  // last: joined before the locals its handlers use go
    t.setup = [&](TestWindow& w) {
        w.proc = [&](Message& m) -> LRESULT {
            if (m.message == kBlock) {
                inBlock.Set();
                release.Wait();
            }
            if (m.message == kProbe) ++probes;
            return 0;
        };
    };
    ASSERT_TRUE(t.CreateThread());
    ASSERT_TRUE(t.ready.Wait());
    HWND hwnd = t.window->GetSafeHwnd();
    PostMessage(hwnd, kBlock);
    ASSERT_TRUE(inBlock.Wait());
    LRESULT r = 1;
    // The owner is blocked, so after 20 ms the send gives up and sets the result to 0 instead of
    // leaving the caller's 1.
    EXPECT_FALSE(SendMessageTimeout(hwnd, kProbe, 0, 0, 20, &r));
    EXPECT_EQ(r, 0);
    release.Set();
    EXPECT_TRUE(SendMessageTimeout(hwnd, kNested, 0, 0, 5000, &r));  // a later send runs; the withdrawn one not
    // Even after the owner has answered a later send, the timed-out kProbe has not reached the
    // handler.
    EXPECT_EQ(probes, 0);
}

TEST(MsgQueue, SendToAGoneWindowOrEndedThreadAnswersZero) {
    HWND gone;
    {
        TestWindow w;
        gone = w.GetSafeHwnd();
    }
    // A destroyed window's handle is no longer a window: sends answer 0 and posts fail.
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(SendMessage(gone, kProbe), 0);
    EXPECT_FALSE(PostMessage(gone, kProbe));

    auto t = std::make_unique<WindowThread>();
    ASSERT_TRUE(t->CreateThread());
    ASSERT_TRUE(t->ready.Wait());
    // Keeping the queue past the thread's end lets the test send to a queue whose thread has
    // ended.
    auto q = t->Queue();
    t.reset();  // quits and joins
    bool ok = true;
    EXPECT_EQ(q->Send(Message(nullptr, kProbe, 0, 0), -1, &ok), 0);
    // `ok` false tells the caller the message was not handled, not that the handler returned 0.
    EXPECT_FALSE(ok);
}

class MsgTimerTest : public ::testing::Test {
protected:
    // Timers read GetClock, so each test drives them with the fake clock and the real one comes
    // back afterwards.
    void SetUp() override { SetClock(&clock); }
    void TearDown() override { SetClock(nullptr); }
    FakeClock clock;
};

TEST_F(MsgTimerTest, LateTimerGivesOneWmTimerAndKeepsItsPhase) {
    TestWindow w;
    // SetTimer answers with the id it was given.
    ASSERT_EQ(SetTimer(w.GetSafeHwnd(), 1, 1000), 1u);
    auto q = MsgQueue::Current();
    Message m;
    clock.Advance(999);
    EXPECT_FALSE(q->PeekMessage(m));
    // The clock moves from 999 to 10500: the periods due at 1000 through 10000 all passed, yet the
    // queue yields a single WM_TIMER.
    clock.Advance(1 + 9 * 1000 + 500);  // ten periods due while the loop was busy
    ASSERT_TRUE(q->PeekMessage(m));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, w.GetSafeHwnd());
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_FALSE(q->PeekMessage(m));
    // The next tick is due at 11000, one period after the original schedule rather than after
    // 10500, so 500 more ms bring it.
    clock.Advance(500);  // the next one falls on the original phase
    ASSERT_TRUE(q->PeekMessage(m));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_FALSE(q->PeekMessage(m));
    EXPECT_TRUE(KillTimer(w.GetSafeHwnd(), 1));
    clock.Advance(5000);
    // After KillTimer, no tick comes however far the clock moves.
    EXPECT_FALSE(q->PeekMessage(m));
}

TEST_F(MsgTimerTest, PostedMessagesComeBeforeTimers) {
    TestWindow w;
    SetTimer(w.GetSafeHwnd(), 2, 100);
    clock.Advance(100);
    // The timer was due before this post, yet the post is read first.
    PostMessage(w.GetSafeHwnd(), kProbe);
    auto q = MsgQueue::Current();
    Message m;
    ASSERT_TRUE(q->PeekMessage(m));
    EXPECT_EQ(m.message, kProbe);
    ASSERT_TRUE(q->PeekMessage(m));
    EXPECT_EQ(m.message, WM_TIMER);
    KillTimer(w.GetSafeHwnd(), 2);
}

TEST_F(MsgTimerTest, AdvanceWakesALoopBlockedOnItsTimer) {
    Flag ticked;
    WindowThread t;  // last: joined before the locals its handlers use go
    t.setup = [&](TestWindow& w) {
        w.proc = [&](Message& m) -> LRESULT {
            if (m.message == WM_TIMER) ticked.Set();
            return 0;
        };
        SetTimer(w.GetSafeHwnd(), 1, 10000);
    };
    ASSERT_TRUE(t.CreateThread());
    ASSERT_TRUE(t.ready.Wait());
    // Whatever the thread is doing, once the clock moved the timer must fire; a real wait of ten seconds
    // does not happen because the fake clock wakes the loop.
    EXPECT_FALSE(ticked.Wait(20));
    // Moving the fake clock must wake the thread's blocked wait without any real waiting.
    clock.Advance(10000);
    EXPECT_TRUE(ticked.Wait());
    // One period passed, so exactly one tick.
    EXPECT_EQ(t.window->timers, 1);
}

TEST_F(MsgTimerTest, BusyThreadGetsOneTimerForTenLatePeriods) {
    Flag inBlock, release, ticked;
    WindowThread t;  // last: joined before the locals its handlers use go
    t.setup = [&](TestWindow& w) {
        w.proc = [&](Message& m) -> LRESULT {
            if (m.message == kBlock) {
                inBlock.Set();
                release.Wait();
            }
            if (m.message == WM_TIMER) ticked.Set();
            if (m.message == kProbe) {
                // Asked on the owner itself: is another WM_TIMER (or anything) still due?
                Message next;
                // Answers the next message id if anything is due, or -1 when the queue is empty.
                return MsgQueue::Current()->PeekMessage(next) ? static_cast<LRESULT>(next.message) : -1;
            }
            return 0;
        };
        SetTimer(w.GetSafeHwnd(), 7, 1000);
    };
    ASSERT_TRUE(t.CreateThread());
    ASSERT_TRUE(t.ready.Wait());
    HWND hwnd = t.window->GetSafeHwnd();
    PostMessage(hwnd, kBlock);
    ASSERT_TRUE(inBlock.Wait());
    // Ten periods pass while the owner is blocked; it must still get only one WM_TIMER.
    for (int i = 0; i < 10; ++i) clock.Advance(1000);
    release.Set();
    ASSERT_TRUE(ticked.Wait());
    // -1 shows no second WM_TIMER was left waiting behind the first.
    EXPECT_EQ(SendMessage(hwnd, kProbe), -1);
    EXPECT_EQ(t.window->timers, 1);
}

TEST(MsgQueue, HostDrivesTheQueueThroughItsDescriptor) {
    auto q = MsgQueue::Create();
    MsgQueue::SetCurrent(q);
    std::vector<WPARAM> seen;
    q->SetThreadHandler([&](Message& m) -> LRESULT {
        seen.push_back(m.wParam);
        return 0;
    });
    // The descriptor is readable only while the queue has work; nothing is pending yet.
    pollfd p{q->WaitFd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    // A post from another thread makes the descriptor readable, waking a host that polls it.
    std::thread([&] { PostThreadMessage(q->ThreadId(), kProbe, 1); }).join();
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    // ProcessReady hands pending messages to the thread handler and answers true while the loop
    // should go on.
    EXPECT_TRUE(q->ProcessReady());
    EXPECT_EQ(seen, std::vector<WPARAM>{1});
    EXPECT_EQ(poll(&p, 1, 0), 0);  // drained
    // There is no deadline without timers; a thread timer (null window) sets one later than now.
    EXPECT_FALSE(q->NextDeadline());
    uintptr_t id = SetTimer(nullptr, 0, 250);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(q->NextDeadline());
    EXPECT_GT(*q->NextDeadline(), GetClock().MonoMs());
    KillTimer(nullptr, id);
    PostQuitMessage(3);
    // After PostQuitMessage, ProcessReady answers false so the host stops.
    EXPECT_FALSE(q->ProcessReady());
    q->SetThreadHandler(nullptr);
    MsgQueue::SetCurrent(nullptr);
}

}  // namespace
}  // namespace kx
