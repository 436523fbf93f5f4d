// The start of a provider mail exchange (the schedule itself runs in the frame's 1-second timer).
#include <cstring>

#include "engine/core/engine_doc.h"
#include "engine/frame/clock_window.h"
#include "engine/frame/engine_workers.h"

namespace kx {

void EngineDoc::StartMailExchange(int mode) {
    if (mode == 2) {
        const SYSTEMTIME now = GetLocalTime();
        if (now.wDayOfWeek == 0 && !Settings.EnableDomenica) return;
        if (now.wDayOfWeek == 6 && !Settings.EnableSabato) return;
        const std::string_view from(Settings.MailDalle, strnlen(Settings.MailDalle, sizeof Settings.MailDalle));
        const std::string_view to(Settings.MailAlle, strnlen(Settings.MailAlle, sizeof Settings.MailAlle));
        if (!IsInWindow(this, from, to, now, MailTimer, 3)) return;
    }
    MailExchangeMode.store(mode);
    if (Mail.ThreadServerPosta) {
        auto body = Mail.ThreadServerPosta;
        StartEngineWorker(*this, [this, body] { body(this); });
    }
}

}  // namespace kx
