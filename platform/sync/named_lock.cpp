/*
 * Implements NamedLock as an flock on a file in the lock folder, held through one descriptor per
 * object. TryLockLocked does the work under the object's mutex: it validates the name, creates the
 * folder and file, and takes a nonblocking exclusive flock. Lock repeats that every 10 ms until
 * the time limit; Unlock or destruction releases the lock by closing the descriptor. Errors are
 * reported through SetLastError, and ERROR_ALREADY_EXISTS means another holder has the lock.
 */
#include "platform/sync/named_lock.h"

#include "platform/base/files.h"
#include "platform/base/home.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kx {

namespace {
// Rejects empty names, any '/', a leading '.' (so "." and ".." too) and an embedded NUL.
bool ValidName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.front() != '.' &&
           name.find('\0') == std::string::npos;
}
}  // namespace

NamedLock::NamedLock(std::string name) : NamedLock(std::move(name), HomeDir() + "/.locks") {}

NamedLock::NamedLock(std::string name, std::string lockDir) : name_(std::move(name)), dir_(std::move(lockDir)) {}

NamedLock::~NamedLock() {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ >= 0) ::close(fd_);
}

std::string NamedLock::Path() const { return dir_ + "/" + name_; }

bool NamedLock::TryLockLocked() {
    // The same object taking the lock again succeeds without reopening; a second description would
    // conflict with its own flock.
    if (fd_ >= 0) return true;  // this object holds it already
    if (!ValidName(name_)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (!CreateDirectories(dir_)) return false;
    int fd = ::open(Path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    int rc;
    // Retries only when a signal interrupts the call.
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        // EWOULDBLOCK means another description holds the lock; Lock keeps polling only on this
        // code.
        SetLastError(err == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(err));
        return false;
    }
    fd_ = fd;
    return true;
}

bool NamedLock::TryLock() {
    std::lock_guard<std::mutex> g(mu_);
    return TryLockLocked();
}

bool NamedLock::Lock(uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (TryLockLocked()) return true;
        }
        // Any other failure, such as an invalid name, ends the wait at once.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Example: Lock(30) gives up at the first check at or past 30 ms and reports WAIT_TIMEOUT.
        if (timeoutMs != INFINITE && waited.count() >= static_cast<int64_t>(timeoutMs)) {
            SetLastError(static_cast<int>(WAIT_TIMEOUT));
            return false;
        }
        // flock has no timed wait; poll. Locks here guard start-up claims, not hot paths.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool NamedLock::Unlock() {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ < 0) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    return true;
}

bool NamedLock::IsHeld() const {
    std::lock_guard<std::mutex> g(mu_);
    return fd_ >= 0;
}

}  // namespace kx
