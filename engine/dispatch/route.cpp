/*
 * Decides whether a relayed HTTP request is addressed to this server itself, and picks the text a
 * traffic line shows of a chunk. RouteFirstLine relies on MailCommandNamesHost and the LocalRoute
 * fields to add RF_LOCAL_HTTP; LogData stands on its own.
 */
#include "engine/dispatch/route.h"

#include <algorithm>

#include "engine/dispatch/relay_flags.h"
#include "engine/dispatch/text_scan.h"

namespace kx {

bool MailCommandNamesHost(std::string_view mailCommand, std::string_view host) {
    // An empty host would equal the empty tokens that doubled blanks produce, so it is refused up
    // front; for example, "mail  relay" splits into "mail", "" and "relay".
    if (host.empty()) return false;
    size_t at = 0;
    while (at < mailCommand.size()) {
        size_t end = mailCommand.find(' ', at);
        if (end == std::string_view::npos) end = mailCommand.size();
        if (EqualsNoCase(mailCommand.substr(at, end - at), host)) return true;
        at = end + 1;
    }
    return false;
}

namespace {
bool IsDottedHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!IsAsciiDigit(c) && c != '.') return false;
    return true;
}
}  // namespace

uint32_t RouteFirstLine(uint32_t flags, std::string_view buf, std::string_view host, int port,
                        const LocalRoute& local) {
    if (flags & RF_DESTINATION) {
        if (MailCommandNamesHost(local.mailCommand, host)) return flags | RF_LOCAL_HTTP;
        std::string_view self = IsDottedHost(host) ? local.localText : local.smtpHost;
        if (!self.empty() && host == self && port == local.localPort) return flags | RF_LOCAL_HTTP;
        return flags;
    }
    if (buf.starts_with("GET /")) return flags | RF_LOCAL_HTTP;
    return flags;
}

std::optional<std::string> LogData(std::string_view buf) {
    size_t nul = buf.find('\0');
    if (nul != std::string_view::npos) buf = buf.substr(0, nul);
    if (buf.empty()) return std::nullopt;
    for (char ch : buf) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool graphic = c > 32 && c < 127;
        if (!graphic && c != ' ' && c != '\r' && c != '\n') return std::nullopt;
    }
    // This is tested before the line-end search, so "PASS secret" is masked even when it has no
    // line end.
    if (buf.starts_with("PASS ")) return std::string("PASS xxxxxxx");
    size_t end = std::string_view::npos;
    // The earliest of the three marks ends the text, which is then cut to 60 characters; for
    // example, "GET /a HTTP/1.0\r\n" gives "GET /a ".
    for (std::string_view mark : {std::string_view("\r"), std::string_view("HTTP/"), std::string_view("\n")})
        end = std::min(end, buf.find(mark));
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(buf.substr(0, std::min<size_t>(end, 60)));
}

}  // namespace kx
