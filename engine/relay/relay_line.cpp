/*
 * Thin forwarders to the engine document for bringing the line up and for the session timer.
 */
#include "engine/relay/relay_line.h"

#include "engine/core/engine_doc.h"

namespace kx {

void BringLineUp(EngineDoc& doc) {
    if (doc.ConnectInternet(0, 0)) return;
    doc.ConnectInternetFreeingFaxModem(0, 0);
}

void RestartSessionTimer(EngineDoc& doc) { doc.StartSessionTimer(); }

}  // namespace kx
