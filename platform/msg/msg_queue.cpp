/*
 * Each thread's queue keeps its posted entries, cross-thread sent records and timers behind mu_,
 * and its descriptor watches behind wmu_. One epoll set per queue watches the wake eventfd (tag 0)
 * and each armed descriptor (tag = its watch token). Every loop draws from NextOne, which runs
 * waiting sent messages first, then moves epoll readiness into the posted deque, then hands out
 * one posted message, and makes a due WM_TIMER only when none is left. Senders on other threads
 * park on their own queue's condition variable until the target completes their record under that
 * mutex.
 */
#include "platform/msg/msg_queue.h"

#include "platform/base/clock.h"
#include "platform/msg/msg_window.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <unordered_map>

namespace kx {

// One cross-thread send, shared by sender and target. From Waiting the state goes either to
// Running (the target claims it) or to Withdrawn (the sender timed out), never both, since each
// side uses a compare-exchange from Waiting; Running ends in Done.
struct MsgQueue::SentRecord {
    enum : int { kWaiting = 0, kRunning = 1, kWithdrawn = 2, kDone = 3 };
    Message msg;
    LRESULT result = 0;
    std::atomic<int> state{kWaiting};
    // The sender's queue: its mutex and condition variable carry the reply.
    std::shared_ptr<MsgQueue> replyTo;
};

namespace {

struct QueueRegistry {
    std::mutex mu;
    std::unordered_map<uint32_t, std::weak_ptr<MsgQueue>> byId;
    uint32_t nextId = 1;
};

QueueRegistry& Registry() {
    static auto* r = new QueueRegistry;  // never destroyed: queues may die during static destruction
    return *r;
}

// The calling thread's queue; a queue made here on demand is closed when the thread ends.
struct CurrentHolder {
    std::shared_ptr<MsgQueue> queue;
    // True only for a queue made by Current; one adopted through SetCurrent is left open when the
    // thread ends.
    bool ownsQueue = false;
    ~CurrentHolder() {
        if (queue && ownsQueue) queue->Close();
    }
};
thread_local CurrentHolder t_current;

uint64_t NowTick() { return GetClock().MonoMs(); }

}  // namespace

MsgQueue::MsgQueue() {
    epfd_ = epoll_create1(EPOLL_CLOEXEC);
    evfd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epfd_ < 0 || evfd_ < 0) std::abort();  // out of descriptors at the very start of a thread
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Tag 0 marks the wake eventfd for Harvest; watch tokens start at 1, so they never collide
    // with it.
    ev.data.u64 = 0;
    epoll_ctl(epfd_, EPOLL_CTL_ADD, evfd_, &ev);
    auto& reg = Registry();
    std::lock_guard<std::mutex> g(reg.mu);
    id_ = reg.nextId++;
    // After a wrap the counter skips 0, so no queue gets id 0.
    if (reg.nextId == 0) reg.nextId = 1;
}

std::shared_ptr<MsgQueue> MsgQueue::Create() {
    std::shared_ptr<MsgQueue> q(new MsgQueue());
    auto& reg = Registry();
    std::lock_guard<std::mutex> g(reg.mu);
    // Registered only here, so FromThreadId can return only queues built through Create.
    reg.byId[q->id_] = q;
    return q;
}

MsgQueue::~MsgQueue() {
    Close();
    {
        auto& reg = Registry();
        std::lock_guard<std::mutex> g(reg.mu);
        auto it = reg.byId.find(id_);
        // Only an expired entry is erased, so a live queue later registered under the same wrapped
        // id keeps its entry.
        if (it != reg.byId.end() && it->second.expired()) reg.byId.erase(it);
    }
    if (evfd_ >= 0) ::close(evfd_);
    if (epfd_ >= 0) ::close(epfd_);
}

// Lazily makes a queue for a thread that never adopted one; later calls on that thread return the
// same queue.
std::shared_ptr<MsgQueue> MsgQueue::Current() {
    if (!t_current.queue) {
        t_current.queue = Create();
        t_current.ownsQueue = true;
    }
    return t_current.queue;
}

void MsgQueue::SetCurrent(std::shared_ptr<MsgQueue> q) {
    t_current.queue = std::move(q);
    t_current.ownsQueue = false;
}

std::shared_ptr<MsgQueue> MsgQueue::FromThreadId(uint32_t threadId) {
    auto& reg = Registry();
    std::lock_guard<std::mutex> g(reg.mu);
    auto it = reg.byId.find(threadId);
    return it == reg.byId.end() ? nullptr : it->second.lock();
}

// Compares with the calling thread's slot, so this is true only on the thread that made or adopted
// this queue.
bool MsgQueue::IsCurrent() const { return t_current.queue.get() == this; }

bool MsgQueue::IsClosed() const {
    std::lock_guard<std::mutex> g(mu_);
    return closed_;
}

void MsgQueue::Wake() {
    uint64_t one = 1;
    ssize_t n;
    // Adds 1 to the eventfd counter, retrying when a signal interrupts; a pending count keeps the
    // epoll set readable until Harvest drains it.
    do {
        n = ::write(evfd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

bool MsgQueue::Post(Message msg) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_) return false;  // msg (and its record) is destroyed on return
        posted_.push_back(Entry{std::move(msg), 0, 0});
    }
    Wake();
    return true;
}

void MsgQueue::Complete(const std::shared_ptr<SentRecord>& rec, LRESULT result) {
    rec->result = result;
    auto& to = rec->replyTo;
    {
        // Done is stored under the sender's mutex, so a sender that has just checked the state
        // under that lock and is about to wait cannot miss the notify.
        std::lock_guard<std::mutex> g(to->mu_);
        rec->state.store(SentRecord::kDone);
    }
    to->cv_.notify_all();
}

LRESULT MsgQueue::Send(Message msg, int timeoutMs, bool* ok) {
    if (ok) *ok = true;
    // On the owning thread no record is made: the handler runs now and nothing can time out.
    if (IsCurrent()) return Dispatch(msg);

    auto me = Current();
    auto rec = std::make_shared<SentRecord>();
    rec->msg = std::move(msg);
    rec->replyTo = me;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_) {
            if (ok) *ok = false;
            return 0;
        }
        sent_.push_back(rec);
    }
    cv_.notify_all();  // the owner may itself be waiting inside a Send
    Wake();

    // A negative timeout waits without limit, and until is then never used.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::mutex> lk(me->mu_);
    for (;;) {
        if (rec->state.load() == SentRecord::kDone) break;
        // While waiting, messages sent to this thread are served, so two threads sending to each
        // other do not both block forever.
        if (!me->sent_.empty()) {
            lk.unlock();
            me->ServiceSent();
            lk.lock();
            continue;
        }
        if (timeoutMs < 0) {
            me->cv_.wait(lk);
            continue;
        }
        if (me->cv_.wait_until(lk, until) == std::cv_status::timeout) {
            int expected = SentRecord::kWaiting;
            // Withdrawal wins only if the target has not claimed the record; ServiceSent then
            // skips it.
            if (rec->state.compare_exchange_strong(expected, SentRecord::kWithdrawn)) {
                if (ok) *ok = false;
                return 0;
            }
            timeoutMs = -1;  // already running: its pointers are ours, so wait for the end
        }
    }
    return rec->result;
}

void MsgQueue::SetThreadHandler(std::function<LRESULT(Message&)> handler) { threadHandler_ = std::move(handler); }

LRESULT MsgQueue::Dispatch(Message& msg) {
    if (msg.hwnd) {
        // A window message whose handle is no longer registered is dropped with result 0.
        MsgWindow* w = WindowFromHandle(msg.hwnd);
        return w ? w->WindowProc(msg) : 0;
    }
    if (threadHandler_) return threadHandler_(msg);
    return 0;
}

// Takes one record at a time under the lock and runs it unlocked, so handlers may post or send;
// records sent while it runs are served in the same call.
void MsgQueue::ServiceSent() {
    for (;;) {
        std::shared_ptr<SentRecord> rec;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (sent_.empty()) return;
            rec = std::move(sent_.front());
            sent_.pop_front();
        }
        int expected = SentRecord::kWaiting;
        if (!rec->state.compare_exchange_strong(expected, SentRecord::kRunning)) continue;  // withdrawn
        LRESULT r = Dispatch(rec->msg);
        Complete(rec, r);
    }
}

void MsgQueue::Harvest(int timeoutMs) {
    epoll_event evs[64];
    int n = epoll_wait(epfd_, evs, 64, timeoutMs);
    if (n <= 0) return;
    std::vector<Entry> ready;
    for (int i = 0; i < n; ++i) {
        // The wake eventfd is drained by reading until the nonblocking read fails, so a later Wake
        // makes it readable again.
        if (evs[i].data.u64 == 0) {
            uint64_t v;
            while (::read(evfd_, &v, sizeof v) > 0) {
            }
            continue;
        }
        // A descriptor report goes into the posted deque, so it is served in order with posted
        // messages; EPOLLONESHOT keeps the descriptor quiet until it is armed again.
        ready.push_back(Entry{Message{}, evs[i].data.u64, evs[i].events});
    }
    if (ready.empty()) return;
    std::lock_guard<std::mutex> g(mu_);
    // Reports that arrive while the queue is closing are dropped.
    if (closed_) return;
    for (auto& e : ready) posted_.push_back(std::move(e));
}

void MsgQueue::DispatchWatch(uint64_t token, uint32_t events) {
    std::shared_ptr<FdWatcher> w;
    {
        std::lock_guard<std::mutex> g(wmu_);
        auto it = watches_.find(token);
        if (it == watches_.end()) return;
        // The watcher is locked here and called outside wmu_, so OnFdReady may arm or remove
        // watches; a removed token or a dead watcher drops the report.
        w = it->second.watcher.lock();
    }
    if (w) w->OnFdReady(events);
}

bool MsgQueue::TakeTimer(Message& out) {
    std::lock_guard<std::mutex> g(mu_);
    if (timers_.empty()) return false;
    uint64_t now = NowTick();
    Timer* due = nullptr;
    for (auto& t : timers_)
        if (t.deadline <= now && (!due || t.deadline < due->deadline)) due = &t;
    if (!due) return false;
    // However late, one WM_TIMER; the next deadline keeps the period's phase.
    uint64_t late = now - due->deadline;
    // Example: deadline 1000, elapse 100, now 1350 gives late 350, 350/100+1 = 4, new deadline
    // 1400, which is always past now. elapse is never 0, since SetTimer raises 0 to 1.
    due->deadline += (late / due->elapse + 1) * static_cast<uint64_t>(due->elapse);
    out = Message(due->hwnd, WM_TIMER, due->id, 0);
    return true;
}

bool MsgQueue::NextOne(Message& out) {
    for (;;) {
        // Sent messages come before anything posted; the nonblocking Harvest then pulls in fresh
        // readiness.
        ServiceSent();
        Harvest(0);
        Entry e;
        bool have = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!posted_.empty()) {
                e = std::move(posted_.front());
                posted_.pop_front();
                have = true;
            }
        }
        if (have) {
            // Readiness entries are served here and never returned to the caller.
            if (e.watchToken) {
                DispatchWatch(e.watchToken, e.events);
                continue;
            }
            out = std::move(e.msg);
            return true;
        }
        // Timers are checked only when no posted message waits, so a busy queue delays WM_TIMER.
        return TakeTimer(out);
    }
}

bool MsgQueue::HasWorkLocked(uint64_t now) const {
    // Being closed counts as work, so a waiting loop returns and sees the close.
    if (closed_ || !posted_.empty() || !sent_.empty()) return true;
    for (auto& t : timers_)
        if (t.deadline <= now) return true;
    return false;
}

void MsgQueue::WaitForWork(int capMs) {
    FakeClock* fake = GetFakeClock();
    int listener = 0;
    int timeout = capMs;
    {
        std::lock_guard<std::mutex> g(mu_);
        // With a fake clock the timeout stays at capMs; the listener wakes the epoll wait whenever
        // the fake time advances, and it holds only a weak reference to the queue.
        if (fake && !timers_.empty()) {
            // The fake clock moves only on Advance: wake on it instead of counting real time.
            std::weak_ptr<MsgQueue> weak = weak_from_this();
            listener = fake->AddListener([weak] {
                if (auto q = weak.lock()) q->Wake();
            });
        } else if (!fake && !timers_.empty()) {
            uint64_t now = NowTick();
            uint64_t next = UINT64_MAX;
            for (auto& t : timers_) next = std::min(next, t.deadline);
            // Example: capMs -1 with the earliest deadline 40 ms ahead gives timeout 40, while a
            // cap of 10 keeps 10. The wait is clamped so it fits an int.
            uint64_t wait = next > now ? next - now : 0;
            if (wait > 0x7FFFFFFF) wait = 0x7FFFFFFF;
            if (timeout < 0 || static_cast<int>(wait) < timeout) timeout = static_cast<int>(wait);
        }
        // Anything already pending turns the wait into a poll; this is checked under the same lock
        // as the timers.
        if (HasWorkLocked(NowTick())) timeout = 0;
    }
    // Blocks in epoll_wait; any Wake, including the ones from Post and SetTimer, ends it early.
    Harvest(timeout);
    if (listener) fake->RemoveListener(listener);
}

bool MsgQueue::GetMessage(Message& out) {
    for (;;) {
        if (NextOne(out)) return out.message != WM_QUIT;
        // A closed queue with nothing left reports a WM_QUIT whose wParam is 0.
        if (IsClosed()) {
            out = Message(nullptr, WM_QUIT, 0, 0);
            return false;
        }
        WaitForWork(-1);
    }
}

bool MsgQueue::PeekMessage(Message& out) { return NextOne(out); }

int MsgQueue::Run() {
    Message m;
    while (GetMessage(m)) Dispatch(m);
    // The wParam of the WM_QUIT that ended the loop, or 0 when the queue was closed.
    return static_cast<int>(m.wParam);
}

bool MsgQueue::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    using Steady = std::chrono::steady_clock;
    auto until = Steady::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (done()) return true;
        Message m;
        if (NextOne(m)) {
            if (m.message == WM_QUIT) {
                Post(std::move(m));  // the outer loop must see it too
                return false;
            }
            Dispatch(m);
            continue;
        }
        if (done()) return true;
        if (IsClosed()) return false;
        // The wait is capped at the time left, or not capped at all when timeoutMs is negative;
        // done() is checked again after each wake.
        int cap = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
            if (left <= 0) return false;
            cap = static_cast<int>(left);
        }
        WaitForWork(cap);
    }
}

std::optional<uint64_t> MsgQueue::NextDeadline() const {
    std::lock_guard<std::mutex> g(mu_);
    if (timers_.empty()) return std::nullopt;
    uint64_t next = UINT64_MAX;
    for (auto& t : timers_) next = std::min(next, t.deadline);
    return next;
}

bool MsgQueue::ProcessReady() {
    Message m;
    // At most 1000 messages per call, so a busy queue cannot starve the host loop.
    for (int i = 0; i < 1000; ++i) {
        if (!NextOne(m)) return true;
        if (m.message == WM_QUIT) return false;
        Dispatch(m);
    }
    Wake();  // more is waiting: let the host come back after its own events
    return true;
}

uintptr_t MsgQueue::SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs) {
    // A zero period becomes 1 ms, which also keeps the division in TakeTimer valid.
    if (elapseMs == 0) elapseMs = 1;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_) return 0;
        if (!hwnd && id == 0) {
            // Thread timer ids count up from 0x7F01; after a wrap 0 is skipped, since 0 means
            // failure.
            id = ++nextThreadTimerId_;
            if (id == 0) id = ++nextThreadTimerId_;
        }
        uint64_t deadline = NowTick() + elapseMs;
        bool found = false;
        for (auto& t : timers_) {
            // The same hwnd and id restart the timer with the new period, counted from now.
            if (t.hwnd == hwnd && t.id == id) {
                t.elapse = elapseMs;
                t.deadline = deadline;
                found = true;
            }
        }
        if (!found) timers_.push_back(Timer{hwnd, id, elapseMs, deadline});
    }
    Wake();  // the loop recomputes how long it may sleep
    return id;
}

bool MsgQueue::KillTimer(HWND hwnd, uintptr_t id) {
    std::lock_guard<std::mutex> g(mu_);
    return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

void MsgQueue::KillWindowTimers(HWND hwnd) {
    std::lock_guard<std::mutex> g(mu_);
    std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
}

uint64_t MsgQueue::AddWatch(int fd, std::weak_ptr<FdWatcher> watcher) {
    std::lock_guard<std::mutex> g(wmu_);
    // Tokens start at 1 and only grow, so they never equal the eventfd's tag 0.
    uint64_t token = nextToken_++;
    watches_[token] = Watch{fd, std::move(watcher), false};
    return token;
}

void MsgQueue::ArmWatch(uint64_t token, uint32_t epollEvents) {
    std::lock_guard<std::mutex> g(wmu_);
    auto it = watches_.find(token);
    if (it == watches_.end()) return;
    Watch& w = it->second;
    // Disarming takes the descriptor out of the epoll set, but the watch itself stays registered.
    if (epollEvents == 0) {
        if (w.inEpoll) epoll_ctl(epfd_, EPOLL_CTL_DEL, w.fd, nullptr);
        w.inEpoll = false;
        return;
    }
    epoll_event ev{};
    // One-shot: after one report the descriptor must be armed again.
    ev.events = epollEvents | EPOLLONESHOT;
    ev.data.u64 = token;
    if (w.inEpoll) {
        epoll_ctl(epfd_, EPOLL_CTL_MOD, w.fd, &ev);
    } else if (epoll_ctl(epfd_, EPOLL_CTL_ADD, w.fd, &ev) == 0) {
        w.inEpoll = true;
    }
}

void MsgQueue::RemoveWatch(uint64_t token) {
    std::lock_guard<std::mutex> g(wmu_);
    auto it = watches_.find(token);
    if (it == watches_.end()) return;
    // Reports already queued for this token find no entry and are dropped by DispatchWatch.
    if (it->second.inEpoll) epoll_ctl(epfd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    watches_.erase(it);
}

void MsgQueue::Close() {
    std::deque<Entry> posted;
    std::deque<std::shared_ptr<SentRecord>> sent;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_) return;
        closed_ = true;
        // Pending entries and records are moved out under the lock, so their destructors run after
        // it is released.
        posted.swap(posted_);
        sent.swap(sent_);
        timers_.clear();
    }
    {
        std::lock_guard<std::mutex> g(wmu_);
        for (auto& [token, w] : watches_)
            if (w.inEpoll) epoll_ctl(epfd_, EPOLL_CTL_DEL, w.fd, nullptr);
        watches_.clear();
    }
    for (auto& rec : sent) {
        int expected = SentRecord::kWaiting;
        // Only records still Waiting are completed with 0; withdrawn ones are left alone, and one
        // already running completes itself.
        if (rec->state.compare_exchange_strong(expected, SentRecord::kRunning)) Complete(rec, 0);
    }
    cv_.notify_all();
    // Wakes a loop blocked in epoll so it sees the close.
    Wake();
    // posted records are freed here, outside every lock
}

}  // namespace kx
