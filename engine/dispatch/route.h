// Which HTTP requests the local web server answers, and what of a chunk the traffic log shows.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// True when host is one of the blank-separated names of the "Mail command" setting (whole names only,
// ASCII case ignored).
bool MailCommandNamesHost(std::string_view mailCommand, std::string_view host);

struct LocalRoute {
    std::string_view mailCommand;  // "Mail command" setting
    std::string_view localText;    // the interface address that accepted the client
    std::string_view smtpHost;     // this machine's host name
    int localPort = 0;             // the listen port
};

// HTTP rows: adds RF_LOCAL_HTTP to flags for a request addressed to this server itself.
uint32_t RouteFirstLine(uint32_t flags, std::string_view buf, std::string_view host, int port,
                        const LocalRoute& local);

// The text a traffic line shows of a chunk: its first line (at most 60 characters, up to the earliest
// "\r", "HTTP/" or "\n"), "PASS xxxxxxx" for a password, nothing for binary data or a chunk without a line
// end. A zero byte ends the text.
std::optional<std::string> LogData(std::string_view buf);

}  // namespace kx
