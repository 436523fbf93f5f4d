/*
 * Gives each window a handle in a process-wide registry that records the window and a weak pointer
 * to the queue of the thread that constructed it. Dispatch finds windows here, and QueueOfWindow
 * returns the queue while it lives.
 */
#include "platform/msg/msg_window.h"

#include <mutex>
#include <unordered_map>

namespace kx {

namespace {

struct WindowEntry {
    MsgWindow* window;
    std::weak_ptr<MsgQueue> queue;
};

struct WindowRegistry {
    std::mutex mu;
    std::unordered_map<uintptr_t, WindowEntry> byHandle;
    uintptr_t next = 0x10000;  // handles are never reused within a run
};

WindowRegistry& Windows() {
    static auto* r = new WindowRegistry;
    return *r;
}

}  // namespace

// The window belongs to the constructing thread's queue, which is made there if the thread had
// none.
MsgWindow::MsgWindow() : queue_(MsgQueue::Current()) {
    auto& reg = Windows();
    std::lock_guard<std::mutex> g(reg.mu);
    uintptr_t h = reg.next;
    // Handles step by 4 from 0x10000.
    reg.next += 4;
    hwnd_ = reinterpret_cast<HWND>(h);
    reg.byHandle[h] = WindowEntry{this, queue_};
}

MsgWindow::~MsgWindow() {
    {
        auto& reg = Windows();
        std::lock_guard<std::mutex> g(reg.mu);
        // Unregistered first, so later lookups miss it; then its timers are removed from its
        // queue.
        reg.byHandle.erase(reinterpret_cast<uintptr_t>(hwnd_));
    }
    queue_->KillWindowTimers(hwnd_);
}

LRESULT MsgWindow::WindowProc(Message&) { return 0; }

MsgWindow* WindowFromHandle(HWND hwnd) {
    auto& reg = Windows();
    std::lock_guard<std::mutex> g(reg.mu);
    auto it = reg.byHandle.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == reg.byHandle.end() ? nullptr : it->second.window;
}

std::shared_ptr<MsgQueue> QueueOfWindow(HWND hwnd) {
    auto& reg = Windows();
    std::lock_guard<std::mutex> g(reg.mu);
    auto it = reg.byHandle.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == reg.byHandle.end() ? nullptr : it->second.queue.lock();
}

bool IsWindow(HWND hwnd) { return WindowFromHandle(hwnd) != nullptr; }

}  // namespace kx
