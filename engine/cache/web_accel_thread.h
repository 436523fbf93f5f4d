// The refresh thread of the web cache: thread message 1129 runs a refresh pass. It is created suspended,
// given what it runs, then resumed; at shutdown it gets WM_QUIT and is joined.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/msg/msg_thread.h"

namespace kx {

class WebAccelThread : public MsgThread {
public:
    // refreshPass: runs one pass (message 1129).
    explicit WebAccelThread(std::function<void()> refreshPass);
    // Also runs step every intervalMs (the cache's five-minute housekeeping at a test's pace); set before
    // the thread is resumed.
    void SetHousekeeping(uint32_t intervalMs, std::function<void()> step);

protected:
    bool InitInstance() override;
    LRESULT OnThreadMessage(Message& msg) override;

private:
    std::function<void()> refreshPass_;
    std::function<void()> housekeeping_;
    uint32_t intervalMs_ = 0;
    uintptr_t timerId_ = 0;
};

}  // namespace kx
