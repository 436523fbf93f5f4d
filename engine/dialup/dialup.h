// The dial-up line of the engine document (its operations are EngineDoc members, defined in
// dialup.cpp). Here: the pieces the frame and tests share.
#pragma once
#include <cstdint>
#include <string>

#include "platform/msg/message.h"
#include "platform/ras/ras.h"

namespace kx {

class EngineDoc;

// The document's RasConnection as a connection handle, and back.
HRASCONN CurrentRasConnection(const EngineDoc& doc);
void SetRasConnection(EngineDoc& doc, HRASCONN handle);

// The registered "RasDialEvent" message: wParam = dial state, lParam = error. A line drop noticed
// outside a dial carries the dropped connection's handle as its record (HRASCONN).
uint32_t RasDialEventMessage();

// Line drops of the remote access service go to window as "RasDialEvent" (RASCS_Disconnected).
// Posting to a window that is gone is harmless; pass null to stop.
void RouteLineDropsTo(HWND window);

// Status pane 2 text of the connected state: "Provider: '<address>'" of the link's own address.
std::string ConnectedStateText(HRASCONN handle);

}  // namespace kx
