/*
 * Recognises a request line whose target is an absolute URI and turns it into a path, handing back
 * the host and port it named. HttpMethodLength gives the offset where the URI starts,
 * RewriteAbsoluteUri cuts out the scheme and authority, and ParseHostPort splits the authority.
 */
#include "engine/dispatch/http_request.h"

#include "engine/dispatch/text_scan.h"

namespace kx {

size_t HttpMethodLength(std::string_view buf) {
    if (StartsWithNoCase(buf, "GET ")) return 4;
    if (StartsWithNoCase(buf, "POST ") || StartsWithNoCase(buf, "HEAD ")) return 5;
    return 0;
}

bool ParseHostPort(std::string_view text, std::string& host, int& port) {
    size_t cr = text.find('\r');
    if (cr != std::string_view::npos) text = text.substr(0, cr);
    size_t colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    if (name.empty()) return false;
    if (colon != std::string_view::npos) {
        int value = 0;
        if (!ParsePortNumber(text.substr(colon + 1), value)) return false;
        port = value;
    }
    host.assign(name);
    return true;
}

UriRewrite RewriteAbsoluteUri(std::string& buf, size_t methodLen, std::string& host, int& port) {
    if (methodLen > buf.size()) return UriRewrite::NotAbsolute;
    size_t scheme = buf.find("://", methodLen);
    // The scheme may take at most 14 bytes behind the method token.
    if (scheme == std::string::npos || scheme - methodLen >= 15) return UriRewrite::NotAbsolute;
    // The URI must not run past its own line.
    size_t lineEnd = buf.find('\n', methodLen);
    if (lineEnd != std::string::npos && scheme > lineEnd) return UriRewrite::NotAbsolute;
    size_t hostStart = scheme + 3;
    size_t hostEnd = buf.find_first_of("/ \r\n", hostStart);
    if (hostEnd == std::string::npos) return UriRewrite::Malformed;
    std::string parsedHost;
    int parsedPort = port;
    if (!ParseHostPort(std::string_view(buf).substr(hostStart, hostEnd - hostStart), parsedHost, parsedPort))
        return UriRewrite::Malformed;
    // A host ended by the line end leaves no HTTP version behind it, so the line is reported
    // Malformed and nothing is changed.
    if (buf[hostEnd] == '\r' || buf[hostEnd] == '\n') return UriRewrite::Malformed;
    // Without a path the origin would see "GET  HTTP/1.1"; give it the root.
    std::string path = buf[hostEnd] == '/' ? "" : "/";
    buf.replace(methodLen, hostEnd - methodLen, path);
    host = std::move(parsedHost);
    port = parsedPort;
    return UriRewrite::Rewritten;
}

}  // namespace kx
