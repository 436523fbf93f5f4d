// Recognition and rewriting of a proxy-form HTTP request line.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// Length of the method token with its blank when buf starts with "GET ", "POST " or "HEAD " (case ignored):
// 4 or 5; 0 for anything else.
size_t HttpMethodLength(std::string_view buf);

// Splits "host" or "host:port" (the host ends at a carriage return or a colon). port keeps its value when
// no port is given. Returns false for an empty host or a port that is not a decimal number in 1..65535.
bool ParseHostPort(std::string_view text, std::string& host, int& port);

enum class UriRewrite {
    NotAbsolute,  // no "://" near the start: nothing changed
    Rewritten,    // the absolute URI became a path; host and port set
    Malformed,    // "://" present, but no usable host or port
};

// For a request whose method token is methodLen bytes: when "://" starts within the first 15 bytes behind
// the token, the host part (up to the first '/' or blank) is cut out and parsed into host and port (port
// keeps its value without one). A URI without a path gets "/" so the line stays valid.
UriRewrite RewriteAbsoluteUri(std::string& buf, size_t methodLen, std::string& host, int& port);

}  // namespace kx
