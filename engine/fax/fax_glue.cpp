/*
 * Engine-document helpers for the fax side: probing serial ports, starting a send pass, and taking
 * or freeing the fax modem for other uses of the line.
 */
#include "engine/fax/fax_glue.h"

#include <cstdio>
#include <cstring>

#include "engine/core/engine_doc.h"
#include "engine/frame/clock_window.h"
#include "engine/frame/engine_workers.h"
#include "platform/serial/serial.h"

namespace kx {

void ProbeComPortNames(char names[8][5]) {
    for (int n = 1; n <= 8; ++n) {
        char port[8];
        snprintf(port, sizeof port, "COM%d", n);
        std::memset(names[n - 1], 0, 5);
        // Slot n-1 stays empty when COMn does not answer the probe; "COM8" plus its NUL fills the
        // five bytes.
        if (ProbeSerialPort(port)) snprintf(names[n - 1], 5, "COM%1d", n);
    }
}

void EngineDoc::StartFaxSending(int mode) {
    FaxServerEngine* fax = FaxEngine.get();
    if (!fax) return;
    if (mode == 0) {
        const std::string_view from(Settings.FaxDalle, strnlen(Settings.FaxDalle, sizeof Settings.FaxDalle));
        const std::string_view to(Settings.FaxAlle, strnlen(Settings.FaxAlle, sizeof Settings.FaxAlle));
        // Mode 0 sends only inside the configured time window; other modes start at once.
        if (!IsInWindow(this, from, to, GetLocalTime(), FaxSendTimer, 2)) return;
    }
    // Stored before the worker starts, so the send thread reads this mode.
    fax->FaxSendMode.store(mode);
    if (FaxSeam.ThreadSendFax) StartEngineWorker(*this, [this] { FaxSeam.ThreadSendFax(this); });
}

int EngineDoc::AcquireFaxModem() {
    FaxServerEngine* fax = FaxEngine.get();
    if (fax && fax->IsEnabled() && Settings.EnableRec && !fax->ExternalConnectionIsActive(nullptr) &&
        !fax->IsConnectedFaxModem())
        return fax->TryConnectFaxModem();
    return 0;
}

int EngineDoc::ReleaseFaxModemIfIdle(int* released) {
    FaxServerEngine* fax = FaxEngine.get();
    if (!fax || !fax->IsEnabled()) return 0;
    // Returns 1 with *released untouched when nothing holds the modem; it is set only when this
    // call disconnects it.
    if (!fax->IsConnectedFaxModem()) return 1;  // already free
    if (fax->IsFaxReceivingIdle() && FaxSendBusy.load() == 0) {
        if (released) *released = 1;
        return fax->TryDisconnectFaxModem();
    }
    return 0;
}

}  // namespace kx
