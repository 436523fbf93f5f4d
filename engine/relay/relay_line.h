// The internet line as the relay needs it: brought up before a connection goes out, and the idle limit
// re-armed whenever data moves.
#pragma once

namespace kx {

class EngineDoc;

struct RelayLineHooks {
    // Bring the line up (dial or adopt it); non-zero when it is up.
    int (*connectInternet)(EngineDoc& doc, int interactive, int noMailKick) = nullptr;
    // The same after taking the modem back from the fax engine.
    int (*connectInternetFreeingFaxModem)(EngineDoc& doc, int interactive, int noMailKick) = nullptr;
    void (*startSessionTimer)(EngineDoc& doc) = nullptr;
};

void SetRelayLineHooks(const RelayLineHooks& hooks);

// ConnectInternet, and when that fails ConnectInternetFreeingFaxModem. A line that cannot come up does not
// stop the attempt: the outbound connect reports its own failure.
void BringLineUp(EngineDoc& doc);
void RestartSessionTimer(EngineDoc& doc);

}  // namespace kx
