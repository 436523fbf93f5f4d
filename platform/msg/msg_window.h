// A window as a message target: it belongs to the thread that made it and has a handle that stays safe
// to post to after the window is gone.
#pragma once
#include "platform/msg/message.h"
#include "platform/msg/msg_queue.h"

#include <memory>

namespace kx {

class MsgWindow {
public:
    // Registers the window on the calling thread's queue.
    MsgWindow();
    // Destroy on the owning thread. Its timers die with it; later posts to its handle are dropped.
    virtual ~MsgWindow();
    MsgWindow(const MsgWindow&) = delete;
    MsgWindow& operator=(const MsgWindow&) = delete;

    HWND GetSafeHwnd() const { return hwnd_; }
    const std::shared_ptr<MsgQueue>& Queue() const { return queue_; }

    // Every message for this window, on its thread. The default does nothing and answers 0.
    virtual LRESULT WindowProc(Message& msg);

private:
    HWND hwnd_;
    std::shared_ptr<MsgQueue> queue_;
};

// The live window behind a handle and its queue (null when gone). The window pointer may be used only on
// the queue's thread.
MsgWindow* WindowFromHandle(HWND hwnd);
std::shared_ptr<MsgQueue> QueueOfWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

}  // namespace kx
