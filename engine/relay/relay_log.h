// The relay's own log lines: a refused or dropped connection, and a request addressed to the relay itself.
#pragma once
#include <string>

namespace kx {

// "Sys,<client>,<listen port>,<row sign>,<host>[:<port>],<reason>"
std::string FormatRefusalLine(const std::string& client, int listenPort, const std::string& sign,
                              const std::string& host, int port, const std::string& reason);

// Text 1252 with (host, listen port, row sign).
std::string FormatSelfLoopText(const std::string& host, int listenPort, const std::string& sign);

}  // namespace kx
