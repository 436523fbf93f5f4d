/*
 * Turns remote access error codes into fixed English sentences, and formats any other code from a
 * pattern.
 */
#include "platform/ras/ras.h"

#include <cstdio>

namespace kx {

std::string RasErrorText(int code) {
    switch (code) {
    case 0: return {};
    case RAS_ERROR_INVALID_HANDLE: return "The connection handle is not known.";
    case RAS_ERROR_PORT_ALREADY_OPEN: return "This phone-book entry is already connected.";
    case RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY:
        return "The phone-book entry does not exist (no peer file of that name).";
    case RAS_ERROR_PORT_DISCONNECTED: return "The line dropped while the connection was being set up.";
    case RAS_ERROR_REMOTE_DISCONNECTION: return "The dial program ended before the line was up.";
    case RAS_ERROR_USER_DISCONNECTION: return "The dial was stopped.";
    case RAS_ERROR_PORT_NOT_AVAILABLE: return "The modem port is in use or cannot be opened.";
    case RAS_ERROR_LINE_BUSY: return "The line is busy or the remote end did not answer.";
    case RAS_ERROR_AUTHENTICATION_FAILURE: return "The provider refused the user name or password.";
    case RAS_ERROR_PPP_TIMEOUT: return "The line did not get an IPv4 address within the dial time-out.";
    case RAS_ERROR_PPP_NEGOTIATION: return "The PPP negotiation with the provider failed.";
    case RAS_ERROR_NO_DIAL_PROGRAM: return "The dial program (pppd) is not installed; dialling is not possible.";
    case RAS_ERROR_DIAL_PROGRAM_START: return "The dial program could not be started.";
    case RAS_ERROR_HANGUP_REFUSED: return "The connection belongs to another user and cannot be hung up.";
    default: break;
    }
    // snprintf truncates to 199 characters plus the terminator, which keeps the text within its
    // 200-character limit.
    char text[200];
    // Codes 1001 to 1255 are read as 1000 plus an exit status, so 1003 reads "exit status 3".
    // Exactly 1000, and anything above 1255, get the generic text.
    if (code > RAS_ERROR_DIAL_PROGRAM_EXIT && code <= RAS_ERROR_DIAL_PROGRAM_EXIT + 255)
        snprintf(text, sizeof text, "The dial program ended with exit status %d.", code - RAS_ERROR_DIAL_PROGRAM_EXIT);
    else
        snprintf(text, sizeof text, "Dial-up error %d.", code);
    return text;
}

}  // namespace kx
