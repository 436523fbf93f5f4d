/*
 * Runs the cache's refresh pass on TM_CACHE_REFRESH and, when housekeeping was configured before
 * start, a repeating timer whose WM_TIMER messages run the housekeeping step. The object is not
 * deleted by its thread; its owner joins and destroys it.
 */
#include "engine/cache/web_accel_thread.h"

#include "engine/core/engine_messages.h"

namespace kx {

WebAccelThread::WebAccelThread(std::function<void()> refreshPass) : refreshPass_(std::move(refreshPass)) {
    autoDelete = false;
    OnMessage(TM_CACHE_REFRESH, [this](Message&) {
        if (refreshPass_) refreshPass_();
    });
}

void WebAccelThread::SetHousekeeping(uint32_t intervalMs, std::function<void()> step) {
    intervalMs_ = intervalMs;
    housekeeping_ = std::move(step);
}

bool WebAccelThread::InitInstance() {
    if (intervalMs_ > 0 && housekeeping_) timerId_ = Queue()->SetTimer(nullptr, 0, intervalMs_);
    return true;
}

LRESULT WebAccelThread::OnThreadMessage(Message& msg) {
    // Only the timer set in InitInstance runs the step; other timers and messages are ignored.
    if (msg.message == WM_TIMER && timerId_ != 0 && msg.wParam == timerId_ && housekeeping_) housekeeping_();
    return 0;
}

}  // namespace kx
