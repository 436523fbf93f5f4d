/*
 * Builds the relay's comma-separated log lines by plain string concatenation, with the listen port
 * and row sign in fixed fields.
 */
#include "engine/relay/relay_log.h"

namespace kx {

std::string FormatRefusalLine(const std::string& client, int listenPort, const std::string& sign,
                              const std::string& host, int port, const std::string& reason) {
    std::string target = host;
    // The port is appended only with a host and a port above zero: host a with port 80 gives a:80,
    // while an empty host with port 80 gives an empty field.
    if (!host.empty() && port > 0) target += ":" + std::to_string(port);
    return "Sys," + client + "," + std::to_string(listenPort) + "," + sign + "," + target + "," + reason;
}

std::string FormatSelfLoopText(const std::string& host, int listenPort, const std::string& sign) {
    return "Sys," + host + "," + std::to_string(listenPort) + "," + sign +
           ",,request addressed to this server itself: refused";
}

}  // namespace kx
