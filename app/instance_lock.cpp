/*
 * Holds an exclusive, non-blocking flock on kestrix.lock in the home for as long as the object
 * lives; calling Acquire again on the same object returns true without reopening the file.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kx {

InstanceLock::InstanceLock(const std::string& home) : path_(home + "/kestrix.lock") {}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

bool InstanceLock::Acquire() {
    if (fd_ >= 0) return true;
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

}  // namespace kx
