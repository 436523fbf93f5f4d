// One server per home: an exclusive lock on a file in the home, held for the life of the process and
// released by the system when it ends, however it ends.
#pragma once
#include <string>

namespace kx {

class InstanceLock {
public:
    explicit InstanceLock(const std::string& home);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds the home (or the lock file cannot be made).
    bool Acquire();
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace kx
