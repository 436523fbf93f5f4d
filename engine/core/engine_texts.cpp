/*
 * Maps the engine's text ids to printf formats and fills them into strings, each through a fixed
 * stack buffer that snprintf truncates to fit.
 */
#include "engine/core/engine_texts.h"

#include <cstdio>

namespace kx {

const char* EngineTextFormat(int id) {
    switch (id) {
        case TEXT_LISTEN_FAILED: return "Cannot listen on port %u.";
        case TEXT_PORT_IN_USE: return "Port %u is already in use by another program.";
        case TEXT_THREAD_FAILED: return "Cannot start the listener thread.";
        // A traffic line: kind, client, port, protocol, host, detail.
        case TEXT_CLIENT_REFUSED: return "Sock,%s,%u,%s,,access refused: no rights for this service";
        // Any other id formats to an empty string.
        default: return "";
    }
}

std::string FormatPortText(int id, unsigned port) {
    char buf[160];
    // Text 1109 has no conversion, so the port argument is ignored and the text comes out as
    // written.
    std::snprintf(buf, sizeof buf, EngineTextFormat(id), port);
    return buf;
}

std::string FormatRefusalText(const char* client, unsigned port, const char* sign) {
    char buf[600];
    // A null client or sign is printed as empty text rather than passed to %s.
    std::snprintf(buf, sizeof buf, EngineTextFormat(TEXT_CLIENT_REFUSED), client ? client : "", port,
                  sign ? sign : "");
    return buf;
}

}  // namespace kx
