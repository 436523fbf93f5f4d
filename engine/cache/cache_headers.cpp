/*
 * Works on raw HTTP heads held as text. It reads the status code, finds where a head ends, decides
 * whether a reply may be shared or a request is private, derives the body length, and rewrites
 * date headers. ForEachHeader walks the lines after the first one up to the blank line and hands
 * out trimmed names and values. The callers compare the names case-insensitively. AnyToken splits
 * comma-separated values for the Cache-Control check.
 */
#include "engine/cache/cache_headers.h"

#include <functional>

#include "engine/dispatch/http_headers.h"
#include "platform/base/nocase.h"
#include "platform/inet/internet_time.h"

namespace kx {

namespace {

// Strips blanks and tabs from both ends, and a trailing CR as well.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Calls fn(name, value) for every header line of the head (the first line skipped, up to the empty line).
void ForEachHeader(std::string_view head, const std::function<void(std::string_view, std::string_view)>& fn) {
    // Starting after the first newline skips the request or status line, so a head without any
    // newline yields no headers. Scanning stops at the first empty line, so a body after it is
    // never read. Lines without a colon are ignored, and continuation lines are not joined.
    size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        size_t start = pos + 1;
        size_t end = head.find('\n', start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) fn(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        pos = end;
    }
}

// Comma-separated tokens of a header value, each trimmed; fn returns true to stop.
bool AnyToken(std::string_view value, const std::function<bool(std::string_view)>& fn) {
    while (true) {
        size_t comma = value.find(',');
        if (fn(Trim(value.substr(0, comma)))) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

// The date is formatted first, so a failed format leaves the text untouched. Otherwise every old
// line of that name is removed and one new line, such as "Date: …\r\n", goes right after the first
// line.
bool ReplaceHeaderLine(std::string& text, std::string_view name, const SYSTEMTIME& time) {
    char date[INTERNET_RFC1123_BUFSIZE + 1];
    if (!InternetTimeFromSystemTime(time, date, sizeof date)) return false;
    RemoveHeaderLine(text, name);
    return InsertAfterFirstLine(text, std::string(name) + " " + date + "\r\n");
}

}  // namespace

bool HeaderTime(std::string_view buf, std::string_view name, SYSTEMTIME* out) {
    // A missing header or an unparsable date gives false.
    std::optional<std::string> value = HeaderValue(buf, name);
    return value && InternetTimeToSystemTime(*value, out);
}

bool SetIfModifiedSince(std::string& request, const SYSTEMTIME& time) {
    return ReplaceHeaderLine(request, "If-Modified-Since:", time);
}

bool SetDate(std::string& reply, const SYSTEMTIME& time) { return ReplaceHeaderLine(reply, "Date:", time); }

int ReplyStatus(std::string_view head) {
    // "HTTP/" digit "." digit blank three digits
    if (head.size() < 12 || head.substr(0, 5) != "HTTP/") return -1;
    size_t blank = head.find(' ', 5);
    // The version must end by offset 12, and the three digits must fit in the head. "HTTP/1.1 200
    // OK" has its blank at 8 and gives 200.
    if (blank == std::string_view::npos || blank > 12 || head.size() < blank + 4) return -1;
    int code = 0;
    for (size_t i = blank + 1; i < blank + 4; ++i) {
        if (head[i] < '0' || head[i] > '9') return -1;
        code = code * 10 + (head[i] - '0');
    }
    // The code must end at a blank, CR, LF or the end of the head, so "HTTP/1.1 2000" gives -1.
    if (head.size() > blank + 4 && head[blank + 4] != ' ' && head[blank + 4] != '\r' && head[blank + 4] != '\n')
        return -1;
    return code;
}

size_t ReplyHeadEnd(std::string_view buf, size_t from) {
    for (size_t i = from; i < buf.size(); ++i) {
        if (buf[i] != '\n') continue;
        if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
        if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
    }
    return 0;
}

// A reply is not shared when it sets a cookie, is encoded other than "identity", or has a
// Cache-Control token private or no-store. The part before '=' is compared, so
// private="Set-Cookie" counts.
bool ReplyIsShareable(std::string_view head) {
    bool shareable = true;
    ForEachHeader(head, [&](std::string_view name, std::string_view value) {
        if (EqualsNoCase(name, "Set-Cookie") || EqualsNoCase(name, "Set-Cookie2")) {
            shareable = false;
        } else if (EqualsNoCase(name, "Content-Encoding")) {
            if (!value.empty() && !EqualsNoCase(value, "identity")) shareable = false;
        } else if (EqualsNoCase(name, "Cache-Control")) {
            if (AnyToken(value, [](std::string_view token) {
                    std::string_view word = token.substr(0, token.find('='));
                    return EqualsNoCase(Trim(word), "private") || EqualsNoCase(Trim(word), "no-store");
                }))
                shareable = false;
        }
    });
    return shareable;
}

// Any Authorization or Cookie header makes the request private.
bool RequestIsPrivate(std::string_view head) {
    bool found = false;
    ForEachHeader(head, [&](std::string_view name, std::string_view) {
        if (EqualsNoCase(name, "Authorization") || EqualsNoCase(name, "Cookie")) found = true;
    });
    return found;
}

// -1 means the length is unknown or refused. That covers a reply without Content-Length, any
// Transfer-Encoding, a value that is empty, has non-digits or exceeds 15 digits, and repeated
// lengths that differ. Fifteen digits keep v below 10^15, well inside int64_t. Equal repeated
// lengths are accepted.
int64_t ReplyBodyLength(std::string_view head) {
    int64_t length = -1;
    bool bad = false;
    ForEachHeader(head, [&](std::string_view name, std::string_view value) {
        if (EqualsNoCase(name, "Transfer-Encoding")) {
            bad = true;
        } else if (EqualsNoCase(name, "Content-Length")) {
            if (value.empty() || value.size() > 15) {
                bad = true;
                return;
            }
            int64_t v = 0;
            for (char c : value) {
                if (c < '0' || c > '9') {
                    bad = true;
                    return;
                }
                v = v * 10 + (c - '0');
            }
            if (length >= 0 && length != v) bad = true;
            length = v;
        }
    });
    return bad ? -1 : length;
}

}  // namespace kx
