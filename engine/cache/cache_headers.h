// Header work the web cache does on requests and replies held as bytes (the general header utilities are
// the dispatcher's, engine/dispatch/http_headers.h).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/clock.h"

namespace kx {

// The header's value parsed as an internet date; false when absent or not a date.
bool HeaderTime(std::string_view buf, std::string_view name, SYSTEMTIME* out);

// Replaces the "If-Modified-Since:" line of a request (or the "Date:" line of a reply) by one with time,
// placed as the second line. False, text unchanged, when the time cannot be formatted.
bool SetIfModifiedSince(std::string& request, const SYSTEMTIME& time);
bool SetDate(std::string& reply, const SYSTEMTIME& time);

// Status code of a reply head ("HTTP/1.1 200 OK" gives 200); -1 when the first line is not a status line.
int ReplyStatus(std::string_view head);

// Length of a head ending at "\r\n\r\n" (or "\n\n") searched from `from` on; 0 when it has not ended.
size_t ReplyHeadEnd(std::string_view buf, size_t from = 0);

// A reply may be kept and served to other users: no Set-Cookie, no Cache-Control private or no-store, no
// Content-Encoding other than identity.
bool ReplyIsShareable(std::string_view head);

// A request that carries credentials or cookies; its reply is the user's own.
bool RequestIsPrivate(std::string_view head);

// Body length a reply head announces: Content-Length (the same value however often it is sent); -1 when
// there is none, when it is not a number, when values disagree, or with Transfer-Encoding.
int64_t ReplyBodyLength(std::string_view head);

}  // namespace kx
