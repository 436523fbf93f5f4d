// Sends a file to a client through a sink in large blocks: the web cache's pages (with the Date line of
// their stored head set to the time of the answer) and the local web server's files (as they are).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kx {

// Sends bytes to the client being answered; false when they could not all be sent.
using CacheSink = std::function<bool(std::string_view)>;

// Results of sending a file.
enum : int {
    CACHE_SENT = 1,      // the file was sent
    CACHE_NOT_SENT = 2,  // the file could not be sent; nothing reached the client
    CACHE_BROKEN = 3,    // sending failed part-way: the client's connection must be closed
};

// path must be a regular file; expectedSize >= 0: a file of another size is not sent. setDate: a "Date:"
// line in the head the file starts with is replaced by the current time.
int SendPageFile(const CacheSink& client, const std::string& path, int64_t expectedSize, bool setDate);
// The same for a file already open (fd stays open).
int SendOpenFile(const CacheSink& client, int fd, int64_t expectedSize, bool setDate);

}  // namespace kx
