/*
 * Routes messages and timers to a MsgQueue. A window handle picks its queue through QueueOfWindow;
 * a null handle uses the calling thread's queue, and a thread id is looked up with
 * MsgQueue::FromThreadId. Posting returns the queue's Post result, and sending returns what Send
 * gives. When no queue is found the call returns false or 0, and any payload is freed with its
 * parameter.
 */
#include "platform/msg/messages.h"

namespace kx {

bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<Payload> payload) {
    std::shared_ptr<MsgQueue> q = hwnd ? QueueOfWindow(hwnd) : MsgQueue::Current();
    if (!q) return false;
    return q->Post(Message(hwnd, msg, wParam, lParam, std::move(payload)));
}

LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<Payload> payload) {
    std::shared_ptr<MsgQueue> q = QueueOfWindow(hwnd);
    if (!q) return 0;
    return q->Send(Message(hwnd, msg, wParam, lParam, std::move(payload)));
}

bool SendMessageTimeout(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam, int timeoutMs,
                        LRESULT* result) {
    std::shared_ptr<MsgQueue> q = QueueOfWindow(hwnd);
    // The result is zeroed first so the caller sees 0 even when no queue exists.
    if (result) *result = 0;
    if (!q) return false;
    bool ok = true;
    LRESULT r = q->Send(Message(hwnd, msg, wParam, lParam), timeoutMs, &ok);
    if (result) *result = r;
    return ok;
}

bool PostThreadMessage(uint32_t threadId, uint32_t msg, WPARAM wParam, LPARAM lParam,
                       std::unique_ptr<Payload> payload) {
    return PostThreadMessage(MsgQueue::FromThreadId(threadId), msg, wParam, lParam, std::move(payload));
}

bool PostThreadMessage(const std::shared_ptr<MsgQueue>& queue, uint32_t msg, WPARAM wParam, LPARAM lParam,
                       std::unique_ptr<Payload> payload) {
    if (!queue) return false;
    return queue->Post(Message(nullptr, msg, wParam, lParam, std::move(payload)));
}

void PostQuitMessage(int exitCode) {
    // The exit code travels in wParam of a thread message on the calling thread's own queue.
    MsgQueue::Current()->Post(Message(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0));
}

uint32_t GetCurrentThreadId() { return MsgQueue::Current()->ThreadId(); }

uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs) {
    std::shared_ptr<MsgQueue> q = hwnd ? QueueOfWindow(hwnd) : MsgQueue::Current();
    if (!q) return 0;
    // For a thread timer (null hwnd) the caller's id is replaced by 0 before it reaches the queue.
    return q->SetTimer(hwnd, hwnd ? id : 0, elapseMs);
}

bool KillTimer(HWND hwnd, uintptr_t id) {
    std::shared_ptr<MsgQueue> q = hwnd ? QueueOfWindow(hwnd) : MsgQueue::Current();
    return q && q->KillTimer(hwnd, id);
}

int RunMessageLoop() { return MsgQueue::Current()->Run(); }

}  // namespace kx
