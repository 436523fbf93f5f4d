/*
 * Finds, reads and edits header lines in a request or reply held as raw bytes. HeadLength finds
 * the empty line that ends the head, and FindHeaderLine searches only the lines between the first
 * line and that point. HeaderInt, HeaderValue and RemoveHeaderLine locate their line through it,
 * and DropConditionalHeaders repeats RemoveHeaderLine until each name is gone.
 */
#include "engine/dispatch/http_headers.h"

#include <limits>

#include "engine/dispatch/text_scan.h"

namespace kx {

int FindText(std::string_view buf, std::string_view text, size_t start) {
    if (buf.empty() || text.empty() || start >= buf.size() || text.size() > buf.size()) return -1;
    for (size_t i = start; i + text.size() <= buf.size(); ++i) {
        if (buf[i] != text[0]) continue;
        // Only the first byte is compared exactly and StartsWithNoCase takes the rest, so
        // searching "Host:" finds "HOST:" but not "host:".
        if (StartsWithNoCase(buf.substr(i + 1), text.substr(1))) return int(i);
    }
    return -1;
}

size_t HeadLength(std::string_view buf) {
    for (size_t i = 0; i < buf.size(); ++i) {
        if (buf[i] != '\n') continue;
        // An LF followed by LF or by CR LF ends the head: "GET / HTTP/1.0\r\n\r\n" has its first
        // LF at 15 and returns 18, the whole buffer.
        if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
        if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
    }
    return 0;
}

int FindHeaderLine(std::string_view buf, std::string_view name) {
    if (name.empty()) return -1;
    size_t headEnd = HeadLength(buf);
    // An incomplete head is searched up to the end of what has arrived.
    if (headEnd == 0) headEnd = buf.size();
    // The first line is the request or status line; headers start behind it.
    size_t pos = buf.find('\n');
    while (pos != std::string_view::npos && pos + 1 < headEnd) {
        size_t lineStart = pos + 1;
        if (buf[lineStart] == '\r' || buf[lineStart] == '\n') break;  // the empty line ends the head
        if (StartsWithNoCase(buf.substr(lineStart, headEnd - lineStart), name)) return int(lineStart);
        pos = buf.find('\n', lineStart);
    }
    return -1;
}

int64_t HeaderInt(std::string_view buf, std::string_view name) {
    int at = FindHeaderLine(buf, name);
    if (at < 0) return -1;
    size_t i = size_t(at) + name.size();
    while (i < buf.size() && (buf[i] == ' ' || buf[i] == '\t')) ++i;
    if (i >= buf.size() || !IsAsciiDigit(buf[i])) return -1;
    int64_t value = 0;
    for (; i < buf.size() && IsAsciiDigit(buf[i]); ++i) {
        // Stops before value * 10 + 9 could pass the int64 maximum; digits end at the first
        // non-digit, so "12abc" gives 12.
        if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) return -1;
        value = value * 10 + (buf[i] - '0');
    }
    return value;
}

std::optional<std::string> HeaderValue(std::string_view buf, std::string_view name) {
    int at = FindHeaderLine(buf, name);
    if (at < 0) return std::nullopt;
    size_t start = size_t(at) + name.size();
    size_t lf = buf.find('\n', start);
    if (lf == std::string_view::npos) return std::nullopt;
    size_t end = lf;
    if (end > start && buf[end - 1] == '\r') --end;
    return std::string(buf.substr(start, end - start));
}

bool RemoveHeaderLine(std::string& buf, std::string_view name) {
    int at = FindHeaderLine(buf, name);
    if (at < 0) return false;
    size_t lf = buf.find('\n', size_t(at));
    size_t end = lf == std::string::npos ? buf.size() : lf + 1;
    buf.erase(size_t(at), end - size_t(at));
    return true;
}

bool InsertAfterFirstLine(std::string& buf, std::string_view text) {
    size_t lf = buf.find('\n');
    if (lf == std::string::npos) return false;
    buf.insert(lf + 1, text);
    return true;
}

void DropConditionalHeaders(std::string& request) {
    for (std::string_view name : {"If-Modified-Since:", "Unless-Modified-Since:", "Range:", "If-None-Match:"})
        while (RemoveHeaderLine(request, name)) {
        }
}

}  // namespace kx
