// The small web server of the HTTP row: the files of the folder "HTTPsrv" (the web-mail client pages and
// other local pages), answered with HTTP/1.0 replies on the client's connection, which the relay closes
// afterwards. Nothing outside the folder is ever served: a path with a "." or ".." segment (also
// percent-encoded), a drive or a path that leaves the folder through a link gets the 404 reply.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "engine/cache/page_file_sender.h"

namespace kx {

// What ServeLocalFile did.
enum class LocalAnswer {
    None,      // nothing answered (empty request, no path, or no date to send)
    File,      // 200 with the file
    NotFound,  // the 404 reply
};

// Answers the request (its first 4096 bytes are looked at) from folder, which is made when missing.
LocalAnswer ServeLocalFile(std::string_view request, const std::string& folder, const CacheSink& send);

// The file a request path names inside folder (query dropped, names matched without case), or nothing
// when the path is not acceptable or names no regular file there.
std::optional<std::string> ResolveLocalPath(const std::string& folder, std::string_view path);

}  // namespace kx
