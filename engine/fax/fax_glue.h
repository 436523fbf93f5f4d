// The fax queue glue of the engine document (StartFaxSending, AcquireFaxModem and
// ReleaseFaxModemIfIdle are EngineDoc members, defined in fax_glue.cpp), and the serial port probe.
#pragma once

namespace kx {

// Slot n-1 = "COMn" when that port's device is a working terminal, else empty.
void ProbeComPortNames(char names[8][5]);

}  // namespace kx
