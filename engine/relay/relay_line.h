// The internet line as the relay needs it: brought up before a connection goes out, and the idle limit
// re-armed whenever data moves.
#pragma once

namespace kx {

class EngineDoc;

// ConnectInternet, and when that fails ConnectInternetFreeingFaxModem. A line that cannot come up does not
// stop the attempt: the outbound connect reports its own failure.
void BringLineUp(EngineDoc& doc);
void RestartSessionTimer(EngineDoc& doc);

}  // namespace kx
