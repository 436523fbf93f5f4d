// The message calls the system makes: post, send, thread messages, registered ids and timers.
#pragma once
#include "platform/msg/message.h"
#include "platform/msg/msg_queue.h"
#include "platform/msg/msg_window.h"

#include <memory>
#include <string_view>
#include <type_traits>

namespace kx {

// To a window's queue; hwnd null posts a thread message to the calling thread. False (record freed) when
// the window or its thread is gone.
bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0,
                 std::unique_ptr<Payload> payload = nullptr);
template <class T>
    requires(!std::is_base_of_v<Payload, T>)
bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<T> record) {
    return PostMessage(hwnd, msg, wParam, lParam, MakePayload(std::move(record)));
}

// Runs the window's procedure on its thread and returns its result (0 when the window is gone). From
// another thread the caller blocks until the handler returned; the owner serves it in any of its loops.
LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0,
                    std::unique_ptr<Payload> payload = nullptr);
// As SendMessage, but gives up when the handler has not started within timeoutMs (then the message is
// withdrawn, never run, and the result is false).
bool SendMessageTimeout(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam, int timeoutMs,
                        LRESULT* result);

// Thread messages. Posting to a thread that has ended is harmless: false, record freed.
bool PostThreadMessage(uint32_t threadId, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0,
                       std::unique_ptr<Payload> payload = nullptr);
bool PostThreadMessage(const std::shared_ptr<MsgQueue>& queue, uint32_t msg, WPARAM wParam = 0,
                       LPARAM lParam = 0, std::unique_ptr<Payload> payload = nullptr);
template <class T>
    requires(!std::is_base_of_v<Payload, T>)
bool PostThreadMessage(const std::shared_ptr<MsgQueue>& queue, uint32_t msg, WPARAM wParam, LPARAM lParam,
                       std::unique_ptr<T> record) {
    return PostThreadMessage(queue, msg, wParam, lParam, MakePayload(std::move(record)));
}
void PostQuitMessage(int exitCode);
uint32_t GetCurrentThreadId();

// A process-wide id for a name, the same for every caller (names compare case-insensitively), from
// 0xC000 up. 0 for an empty name or when the range is used up.
uint32_t RegisterWindowMessage(std::string_view name);

// Window timers live on the window's queue; hwnd null makes a thread timer on the calling thread (its id
// chosen there). Setting an existing timer again restarts it.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs);
bool KillTimer(HWND hwnd, uintptr_t id);

// The calling thread's loop: dispatches until WM_QUIT, returns its exit code.
int RunMessageLoop();

}  // namespace kx
