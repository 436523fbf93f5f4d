// The dial-up line's own user-visible texts. Log texts start with the event kind "Ras".
#pragma once
#include <cstdint>
#include <string>

namespace kx {

enum DialupTextId : int {
    TEXT_OFF_LINE_STATUS = 1130,    // status pane 2 after a hang-up
    TEXT_DIAL_ERROR = 1245,         // (error code, error text)
    TEXT_DIALLING = 1253,           // ()
    TEXT_LINE_CLOSED = 1254,        // () or (error code, error text)
    TEXT_SATELLITE_STARTED = 1363,  // (program)
    TEXT_SATELLITE_FAILED = 1364,   // (program)
    TEXT_MODEM_TAKEN_FROM_FAX = 1368,
};

std::string DialupText(int id);
// 1245 and 1254 with an error: the code and its text (at most 200 characters).
std::string DialupErrorText(int id, int code, const std::string& errorText);
std::string SatelliteText(int id, const std::string& program);

// Status pane 2 text of a dial state; "" for a state without text. 8192 and 8193 are built by the caller.
const char* DialStateText(uint32_t state);

}  // namespace kx
