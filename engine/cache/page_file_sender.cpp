/*
 * Streams a file to a sink in 64 KiB blocks, optionally rewriting the Date line of the reply head
 * at the start of the first block, and reports whether nothing, all or only part of it was sent.
 * SendPageFile opens the path, lets SendOpenFile do the work, and closes the descriptor.
 */
#include "engine/cache/page_file_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/cache/cache_headers.h"
#include "engine/dispatch/http_headers.h"
#include "platform/base/clock.h"

namespace kx {

namespace {

constexpr size_t kReadBlock = 64 * 1024;

// Retries reads cut short by signals; the block ends up holding exactly the bytes read, empty at
// end of file or on error.
ssize_t ReadSome(int fd, std::string& block) {
    block.resize(kReadBlock);
    ssize_t n;
    do {
        n = ::read(fd, block.data(), block.size());
    } while (n < 0 && errno == EINTR);
    block.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n;
}

}  // namespace

int SendOpenFile(const CacheSink& client, int fd, int64_t expectedSize, bool setDate) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (expectedSize >= 0 && st.st_size != expectedSize))
        return CACHE_NOT_SENT;
    // Rewinds, so a descriptor already read from is still sent from its start.
    if (::lseek(fd, 0, SEEK_SET) != 0) return CACHE_NOT_SENT;
    std::string block;
    if (ReadSome(fd, block) < 0) return CACHE_NOT_SENT;
    int64_t sent = 0;
    if (setDate) {
        if (size_t headEnd = ReplyHeadEnd(block)) {
            std::string head = block.substr(0, headEnd);
            if (FindHeaderLine(head, "Date:") >= 0 && SetDate(head, GetSystemTime())) {
                // sent starts at minus the head's growth so the final count compares with the file
                // size: e.g. a Date line growing by 7 bytes makes sent start at -7.
                sent -= static_cast<int64_t>(head.size()) - static_cast<int64_t>(headEnd);
                block.replace(0, headEnd, head);
            }
        }
    }
    while (!block.empty()) {
        // A failed block is CACHE_BROKEN even when it is the first, so the caller closes the
        // connection.
        if (!client(block)) return CACHE_BROKEN;
        sent += static_cast<int64_t>(block.size());
        if (ReadSome(fd, block) < 0) return CACHE_BROKEN;
    }
    // A file that changed size underneath was not sent whole.
    return sent == static_cast<int64_t>(st.st_size) ? CACHE_SENT : CACHE_BROKEN;
}

int SendPageFile(const CacheSink& client, const std::string& path, int64_t expectedSize, bool setDate) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CACHE_NOT_SENT;
    int result = SendOpenFile(client, fd, expectedSize, setDate);
    ::close(fd);
    return result;
}

}  // namespace kx
