// The message queue of one thread: posted and sent messages, timers and watched descriptors, with one
// loop that serves them all (epoll over the descriptors plus an eventfd that posts wake).
#pragma once
#include "platform/msg/message.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kx {

// Readiness of a descriptor watched by a queue; called on the queue's thread.
class FdWatcher {
public:
    virtual ~FdWatcher() = default;
    virtual void OnFdReady(uint32_t epollEvents) = 0;
};

class MsgQueue : public std::enable_shared_from_this<MsgQueue> {
public:
    static std::shared_ptr<MsgQueue> Create();
    // The calling thread's queue, made on first use.
    static std::shared_ptr<MsgQueue> Current();
    // Makes q the calling thread's queue (a thread adopts the queue made for it before it started).
    static void SetCurrent(std::shared_ptr<MsgQueue> q);
    // The live queue with this id, or null.
    static std::shared_ptr<MsgQueue> FromThreadId(uint32_t threadId);

    ~MsgQueue();
    MsgQueue(const MsgQueue&) = delete;
    MsgQueue& operator=(const MsgQueue&) = delete;

    uint32_t ThreadId() const { return id_; }
    bool IsCurrent() const;
    bool IsClosed() const;

    // False, and the record freed at once, when the queue is closed.
    bool Post(Message msg);
    // Runs msg on this queue's thread and returns the handler's result. On that thread itself this is a
    // direct call. From another thread the caller blocks until the handler returned, meanwhile serving
    // messages sent to its own thread. With timeoutMs >= 0 a message whose handler has not started
    // within the time is withdrawn (never run) and *ok becomes false. A closed queue answers 0.
    LRESULT Send(Message msg, int timeoutMs = -1, bool* ok = nullptr);

    // Handler of thread messages (hwnd null) for every loop of this queue; set on the owning thread.
    void SetThreadHandler(std::function<LRESULT(Message&)> handler);

    // --- Loops, on the owning thread. Sent messages and descriptors are served inside every call.
    // Blocks until a message is there; false when it is WM_QUIT (then in out). A closed queue gives WM_QUIT.
    bool GetMessage(Message& out);
    // Takes the next message without blocking; false when none is ready.
    bool PeekMessage(Message& out);
    // To the window's procedure or the thread handler; a message nobody takes is dropped.
    LRESULT Dispatch(Message& msg);
    // GetMessage/Dispatch until WM_QUIT; returns its wParam.
    int Run();
    // A nested (modal) loop: dispatches until done() holds (true), or WM_QUIT arrives (re-posted, false),
    // or timeoutMs of real time passed (false).
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = -1);

    // --- Driving the queue from a foreign event loop.
    // Readable whenever the queue may have work (the epoll descriptor, which holds the wake eventfd).
    int WaitFd() const { return epfd_; }
    int EventFd() const { return evfd_; }
    // Tick-clock milliseconds (GetClock().MonoMs()) of the earliest timer, if any.
    std::optional<uint64_t> NextDeadline() const;
    // Serves what is ready without blocking. False once WM_QUIT was taken.
    bool ProcessReady();

    // --- Timers. WM_TIMER is made when no posted message waits, at most one per timer however late.
    // Deadlines come from the process clock; under a FakeClock a waiting loop wakes on Advance (stop the
    // loops before the FakeClock goes). hwnd null: a thread timer, id chosen here when 0. Returns the id
    // (0 on failure).
    uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs);
    bool KillTimer(HWND hwnd, uintptr_t id);
    void KillWindowTimers(HWND hwnd);

    // --- Descriptors served by this queue's loop; thread-safe. Arming is one-shot: after a report the
    // descriptor is quiet until armed again. events 0 disarms. Remove before closing the descriptor.
    uint64_t AddWatch(int fd, std::weak_ptr<FdWatcher> watcher);
    void ArmWatch(uint64_t token, uint32_t epollEvents);
    void RemoveWatch(uint64_t token);

    // Ends the queue: pending posts are dropped (their records freed), waiting senders get 0, timers and
    // watches go, and later posts are refused.
    void Close();
    void Wake();

private:
    MsgQueue();
    struct Entry {
        Message msg;
        uint64_t watchToken = 0;  // non-zero: descriptor readiness, not a message
        uint32_t events = 0;
    };
    struct SentRecord;
    struct Timer {
        HWND hwnd;
        uintptr_t id;
        uint32_t elapse;
        uint64_t deadline;
    };
    struct Watch {
        int fd;
        std::weak_ptr<FdWatcher> watcher;
        bool inEpoll = false;
    };

    bool NextOne(Message& out);
    void ServiceSent();
    void Harvest(int timeoutMs);
    bool TakeTimer(Message& out);
    bool HasWorkLocked(uint64_t now) const;
    // Blocks until something may be ready, at most capMs of real time (-1: no cap).
    void WaitForWork(int capMs);
    void DispatchWatch(uint64_t token, uint32_t events);
    void Complete(const std::shared_ptr<SentRecord>& rec, LRESULT result);

    uint32_t id_;
    int epfd_ = -1;
    int evfd_ = -1;

    mutable std::mutex mu_;
    std::condition_variable cv_;  // sent messages arriving, replies to this thread's sends
    bool closed_ = false;
    std::deque<Entry> posted_;
    std::deque<std::shared_ptr<SentRecord>> sent_;
    std::vector<Timer> timers_;
    uintptr_t nextThreadTimerId_ = 0x7F00;

    std::mutex wmu_;
    std::map<uint64_t, Watch> watches_;
    uint64_t nextToken_ = 1;

    std::function<LRESULT(Message&)> threadHandler_;
};

}  // namespace kx
