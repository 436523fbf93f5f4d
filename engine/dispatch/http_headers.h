// Header utilities over a request or reply held as bytes.
//
// Header names are matched at the start of a line of the head only (before the first empty line), so a
// name that appears inside another header ("X-Range:") or in a body is never taken for the header.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// First occurrence of text at or after start whose first byte matches exactly and the rest ignoring
// ASCII case; -1 when absent or when buf or text is empty.
int FindText(std::string_view buf, std::string_view text, size_t start = 0);

// Offset of the header line that starts with name (case ignored), or -1.
int FindHeaderLine(std::string_view buf, std::string_view name);

// The decimal value after the header name (leading blanks skipped); -1 when the header is absent or no
// digit follows. Values beyond int64 range give -1.
int64_t HeaderInt(std::string_view buf, std::string_view name);

// The text after the header name up to the end of its line, a CR before the LF dropped; leading blanks are
// kept as sent. Empty optional when the header or its line end is missing.
std::optional<std::string> HeaderValue(std::string_view buf, std::string_view name);

// Removes the header line from its name through the next LF; true when it was there. Only the first such
// line goes.
bool RemoveHeaderLine(std::string& buf, std::string_view name);

// Inserts text behind the first LF; false when there is none.
bool InsertAfterFirstLine(std::string& buf, std::string_view text);

// A request that goes to the server without the cache's copy must not carry the client's conditions:
// drops every "If-Modified-Since:", "Unless-Modified-Since:", "Range:" and "If-None-Match:" line.
void DropConditionalHeaders(std::string& request);

// Length of the head including its empty line ("\r\n\r\n" or "\n\n"), or 0 when it is not complete.
size_t HeadLength(std::string_view buf);

}  // namespace kx
