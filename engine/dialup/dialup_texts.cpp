/*
 * Maps dial-up text ids and dial states to English strings. Log texts start with "Ras,", status
 * texts do not, and an unknown id or state gives an empty string.
 */
#include "engine/dialup/dialup_texts.h"

namespace kx {

std::string DialupText(int id) {
    switch (id) {
    case TEXT_OFF_LINE_STATUS: return "Off line";
    case TEXT_DIALLING: return "Ras,Dialling the provider";
    case TEXT_LINE_CLOSED: return "Ras,Line closed";
    case TEXT_MODEM_TAKEN_FROM_FAX:
        return "The fax server lets the modem go for the dial-up connection; no fax is received while the line is up.";
    default: return {};
    }
}

std::string DialupErrorText(int id, int code, const std::string& errorText) {
    // The error text is cut to 200 characters. For example, code 5 with text "x" gives
    // "Ras,Dial-up error 5 x"; any id other than TEXT_DIAL_ERROR gets the line-closed form.
    const std::string detail = std::to_string(code) + " " + errorText.substr(0, 200);
    if (id == TEXT_DIAL_ERROR) return "Ras,Dial-up error " + detail;
    return "Ras,Line closed after error " + detail;
}

std::string SatelliteText(int id, const std::string& program) {
    if (id == TEXT_SATELLITE_STARTED) return "Ras,Started the program after dialling: " + program;
    return "Ras,Could not start the program after dialling: " + program;
}

// States 7, 13 and 4097 share one text; 8192 falls to the default and returns "".
const char* DialStateText(uint32_t state) {
    switch (state) {
    case 0: return "Opening comunication port...";
    case 1: return "Comunication port opened...";
    case 2: return "Connecting device...";
    case 3: return "Device connected...";
    case 4: return "All device connected...";
    case 5: return "Authentication...";
    case 6: return "Authentication notify...";
    case 7:
    case 13:
    case 4097: return "Retry authentication...";
    case 8: return "Authentication callback...";
    case 9: return "Authentication change password...";
    case 10: return "Authentication project...";
    case 11: return "Authenticaion speed...";
    case 12: return "Require authentication...";
    case 14: return "Authenticated...";
    case 15: return "Prepare for callback...";
    case 16: return "Wait for modem reset...";
    case 17: return "Wait for callback...";
    case 18: return "Projected...";
    case 19: return "Start authentication...";
    case 20: return "Callback completed...";
    case 21: return "Logon network...";
    case 4096: return "Interactive phase...";
    case 4098: return "Callback set by caller...";
    case 4099: return "Password expired...";
    case 8193: return "Off line";
    default: return "";
    }
}

}  // namespace kx
