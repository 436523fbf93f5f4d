/*
 * Stopwatch measures milliseconds from a monotonic clock folded into a 10,000,000 ms cycle, with
 * stop and resume that keep the running total. FileObj holds one descriptor under an exclusive
 * non-blocking flock. Open retries a busy file with sleeps until the retry timeout, measured by a
 * Stopwatch, runs out. Read and Write loop until the full count, end of file or an error, and
 * ReadLine reads one byte at a time.
 */
#include "mail/util/file_obj.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/clock.h"

namespace kx::mail {

namespace {
constexpr uint32_t kStampWrap = 10000u * 1000u;
}

uint32_t Stopwatch::Stamp() { return static_cast<uint32_t>(GetClock().MonoMs() % kStampWrap); }

Stopwatch::Stopwatch() : start_(Stamp()) {}

uint32_t Stopwatch::Elapsed() const {
    if (stopped_) return accumulated_;
    uint32_t now = Stamp();
    // One wrap is handled: with start 9,999,900 and now 100, the span is 100 + 10,000,000 -
    // 9,999,900 = 200; a gap longer than one cycle cannot be told apart.
    uint32_t span = now >= start_ ? now - start_ : now + kStampWrap - start_;
    return accumulated_ + span;
}

uint32_t Stopwatch::Stop() {
    // Stop returns 0 when it stops the watch and the held total when it was already stopped.
    if (stopped_) return accumulated_;
    accumulated_ = Elapsed();
    stopped_ = true;
    return 0;
}

uint32_t Stopwatch::Resume() {
    if (stopped_) {
        // Resuming starts a new span on top of the held total.
        start_ = Stamp();
        stopped_ = false;
    }
    return Elapsed();
}

uint32_t Stopwatch::Restart() {
    uint32_t e = Elapsed();
    accumulated_ = 0;
    start_ = Stamp();
    stopped_ = false;
    return e;
}

FileObj::FileObj(std::string fileName) : fileName_(std::move(fileName)) {}

FileObj::~FileObj() { Close(); }

void FileObj::SetRetry(int timeoutMs, int sleepMs) {
    retryTimeoutMs_ = timeoutMs;
    retrySleepMs_ = sleepMs;
}

bool FileObj::Create() {
    if (handle_ >= 0) return false;
    // O_EXCL makes this fail when the file already exists, which Open relies on to notice another
    // creator.
    int fd = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Exclusive use among the writers that follow the same rule (the flock is the share mode).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

bool FileObj::OpenExisting() {
    int fd = ::open(fileName_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

bool FileObj::Open(bool create) {
    // An object that is already open counts as success without reopening.
    if (handle_ >= 0) return true;
    if (::access(fileName_.c_str(), F_OK) != 0) {
        if (!create) return false;
        if (Create()) return true;
        // Another writer created it in between: wait for it like for any busy file.
        if (errno != EEXIST && ::access(fileName_.c_str(), F_OK) != 0) return false;
    }
    if (OpenExisting()) return true;
    Stopwatch watch;
    for (;;) {
        if (OpenExisting()) return true;
        // The timeout is checked after each failed attempt, with retrySleepMs_ milliseconds of
        // sleep between attempts.
        if (static_cast<int64_t>(watch.Elapsed()) > retryTimeoutMs_) return false;
        ::usleep(static_cast<useconds_t>(retrySleepMs_) * 1000);
    }
}

void FileObj::Close() {
    if (handle_ >= 0) {
        ::close(handle_);  // releases the flock too
        handle_ = -1;
    }
}

int64_t FileObj::Seek(int64_t offset, Origin origin) {
    if (handle_ < 0) return -1;
    off_t r = ::lseek(handle_, offset, origin);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

size_t FileObj::Read(void* buffer, size_t count) {
    if (handle_ < 0) return 0;
    size_t done = 0;
    // Short transfers are continued and EINTR is retried, so the returned count is below count
    // only on end of file or error.
    while (done < count) {
        ssize_t n = ::read(handle_, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t FileObj::Write(const void* buffer, size_t count) {
    if (handle_ < 0) return 0;
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(handle_, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

char* FileObj::ReadLine(char* buffer, size_t capacity) {
    if (capacity == 0) return nullptr;
    buffer[0] = 0;
    if (capacity == 1) return nullptr;
    size_t held = 0;
    // Stops after a newline or byte 26, both kept, or when capacity - 1 bytes are held; the buffer
    // is terminated on every path past the capacity checks.
    while (held < capacity - 1) {
        char c;
        ssize_t n = ::read(handle_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            buffer[held] = 0;
            return nullptr;
        }
        if (n == 0) break;
        buffer[held++] = c;
        if (c == '\n' || c == 26) break;
    }
    buffer[held] = 0;
    // Nothing read, as at end of file, gives null, as does a read error.
    return held > 0 ? buffer : nullptr;
}

}  // namespace kx::mail
