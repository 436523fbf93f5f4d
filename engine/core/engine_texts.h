// The engine's own user-visible texts, by the ids its callers use. The wording is ours; each keeps the
// arguments its caller passes.
#pragma once
#include <string>

namespace kx {

enum EngineTextId : int {
    TEXT_LISTEN_FAILED = 1107,     // (port)
    TEXT_PORT_IN_USE = 1108,       // (port)
    TEXT_THREAD_FAILED = 1109,     // ()
    TEXT_CLIENT_REFUSED = 1250,    // (client text, listen port, row sign)
};

// The printf format of a text id; "" for an unknown id.
const char* EngineTextFormat(int id);
// Formats text id with the port argument (1107, 1108).
std::string FormatPortText(int id, unsigned port);
// Text 1250 with its three arguments.
std::string FormatRefusalText(const char* client, unsigned port, const char* sign);

}  // namespace kx
