#include "engine/relay/relay_line.h"

#include <atomic>

namespace kx {

namespace {
RelayLineHooks& Line() {
    static RelayLineHooks hooks;
    return hooks;
}
}  // namespace

void SetRelayLineHooks(const RelayLineHooks& hooks) { Line() = hooks; }

void BringLineUp(EngineDoc& doc) {
    const RelayLineHooks& h = Line();
    if (h.connectInternet && h.connectInternet(doc, 0, 0)) return;
    if (h.connectInternetFreeingFaxModem) h.connectInternetFreeingFaxModem(doc, 0, 0);
}

void RestartSessionTimer(EngineDoc& doc) {
    if (Line().startSessionTimer) Line().startSessionTimer(doc);
}

}  // namespace kx
