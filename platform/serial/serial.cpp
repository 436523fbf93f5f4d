/*
 * Maps Windows-style port names to device paths and opens those devices exclusively. ComDevicePath
 * accepts a full path as given, then tries a per-port override from SetComDevice, then
 * $KESTRIX_COMn, then /dev/ttyS(n-1). The overrides and the lock folder are shared state guarded
 * by one mutex. SerialPort::Open takes the UUCP lock file, opens the device without blocking,
 * checks that it is a terminal, then adds flock and TIOCEXCL; a failure after the lock file exists
 * removes it again.
 */
#include "platform/serial/serial.h"

#include "platform/base/errors.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kx {

namespace {
// Guards g_devices and g_lockDir; the getenv reads run outside it.
std::mutex g_mu;
// Index n-1 holds the override for COMn; an empty entry means no override.
std::array<std::string, kComPortCount> g_devices;
std::string g_lockDir;

// COMn (1..8, any case) -> n, else 0.
int ComNumber(std::string_view name) {
    if (name.size() != 4) return 0;
    // ASCII-only upper-casing: 'c' (99) becomes 'C' (67), other characters pass unchanged.
    auto up = [](char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); };
    if (up(name[0]) != 'C' || up(name[1]) != 'O' || up(name[2]) != 'M') return 0;
    // Only '1'..'8' pass, so "COM0" and "COM9" give 0 like a non-COM name; "COM10" was already
    // refused by length.
    return name[3] >= '1' && name[3] <= '8' ? name[3] - '0' : 0;
}

std::string ResolvedDevice(const std::string& device) {
    char buf[PATH_MAX];
    // Symlinks resolve to their target, so two names for one device share one lock file; if
    // realpath fails, the name is used as given.
    return realpath(device.c_str(), buf) ? std::string(buf) : device;
}

// Signal 0 only tests existence; EPERM means the process exists under another user, so it still
// counts as alive.
bool PidAlive(long pid) { return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// Takes the UUCP lock for device. True with lockPath set when taken, true with lockPath empty when
// the lock folder cannot be used (the kernel locks still apply), false when another holder exists.
bool TakeUucpLock(const std::string& device, std::string& lockPath) {
    lockPath.clear();
    const std::string path = SerialLockPath(device);
    // The second pass runs only after a stale lock file was unlinked.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL makes the create atomic, so only one opener can make the file.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            // The pid is right-aligned in ten columns plus a newline: pid 4242 gives six spaces,
            // "4242" and '\n', 11 bytes.
            const int n = snprintf(text, sizeof text, "%10d\n", int(getpid()));
            const bool ok = write(fd, text, size_t(n)) == n;
            close(fd);
            // A lock file that could not be written is removed, and the open goes on without one,
            // as with an unusable lock folder.
            if (!ok) {
                unlink(path.c_str());
                return true;
            }
            lockPath = path;
            return true;
        }
        if (errno != EEXIST) return true;  // no usable lock folder
        // Held: by a live process (ourselves included: the open is exclusive), or stale.
        FILE* f = fopen(path.c_str(), "re");
        long pid = -1;
        if (f) {
            char text[32] = {};
            const size_t n = fread(text, 1, sizeof text - 1, f);
            fclose(f);
            text[n] = 0;
            char* end = nullptr;
            pid = strtol(text, &end, 10);
            // Text with no leading digits, such as "garbage", gives pid -1, which PidAlive
            // rejects, so the file counts as stale.
            if (end == text) pid = -1;
        }
        if (PidAlive(pid)) return false;
        unlink(path.c_str());
    }
    return false;
}
}  // namespace

std::string ComDevicePath(std::string_view portName) {
    // A name starting with '/' is returned unchanged, without checking that it exists.
    if (!portName.empty() && portName[0] == '/') return std::string(portName);
    const int n = ComNumber(portName);
    if (!n) return {};
    {
        std::lock_guard lk(g_mu);
        // An override beats the environment: after SetComDevice(4, "/dev/ttyACM0"), COM4 gives
        // that path.
        if (!g_devices[size_t(n - 1)].empty()) return g_devices[size_t(n - 1)];
    }
    const std::string var = "KESTRIX_COM" + std::to_string(n);
    if (const char* v = getenv(var.c_str()); v && *v) return v;
    // Default numbering is zero-based: COM1 gives /dev/ttyS0 and COM8 gives /dev/ttyS7.
    return "/dev/ttyS" + std::to_string(n - 1);
}

void SetComDevice(int n, std::string device) {
    // Out-of-range numbers are ignored; an empty device clears the override.
    if (n < 1 || n > kComPortCount) return;
    std::lock_guard lk(g_mu);
    g_devices[size_t(n - 1)] = std::move(device);
}

void SetSerialLockDir(std::string dir) {
    std::lock_guard lk(g_mu);
    g_lockDir = std::move(dir);
}

std::string SerialLockDir() {
    {
        std::lock_guard lk(g_mu);
        if (!g_lockDir.empty()) return g_lockDir;
    }
    if (const char* v = getenv("KESTRIX_SERIAL_LOCKDIR"); v && *v) return v;
    return "/var/lock";
}

std::string SerialLockPath(const std::string& device) {
    const std::string real = ResolvedDevice(device);
    const size_t slash = real.rfind('/');
    // Only the last path part is used: /dev/ttyS1 under /var/lock gives /var/lock/LCK..ttyS1.
    return SerialLockDir() + "/LCK.." + (slash == std::string::npos ? real : real.substr(slash + 1));
}

SerialPort::~SerialPort() { Close(); }

// The member initializers set fd_ to -1 first, so the Close inside the assignment does nothing.
SerialPort::SerialPort(SerialPort&& other) noexcept { *this = std::move(other); }

// Closes any port this object holds, and leaves the source closed with no lock path, so its
// destructor removes nothing.
SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        device_ = std::move(other.device_);
        lockPath_ = std::move(other.lockPath_);
        other.fd_ = -1;
        other.lockPath_.clear();
    }
    return *this;
}

int SerialPort::Open(std::string_view portName) {
    Close();
    const std::string device = ComDevicePath(portName);
    // A missing device is reported before any lock file is made.
    if (device.empty() || access(device.c_str(), F_OK) != 0) return ERROR_FILE_NOT_FOUND;
    std::string lockPath;
    if (!TakeUucpLock(device, lockPath)) return ERROR_ACCESS_DENIED;
    // Removes the UUCP lock on each later failure; lockPath is empty when no lock folder was
    // usable.
    auto fail = [&](int err) {
        if (!lockPath.empty()) unlink(lockPath.c_str());
        return err;
    };
    // O_NONBLOCK keeps the open from waiting for carrier; O_NOCTTY keeps the device from becoming
    // the controlling terminal.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno == ENOENT || errno == ENXIO || errno == ENODEV ? ERROR_FILE_NOT_FOUND
                                                                                : ERROR_ACCESS_DENIED);
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        // EIO maps to not found; any other tcgetattr failure, such as ENOTTY from /dev/null, means
        // the device is no terminal.
        return fail(errno == EIO ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE);
    }
    // TIOCEXCL keeps ordinary users out; the whole-file lock also holds against root.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        return fail(ERROR_ACCESS_DENIED);
    }
    fd_ = fd;
    device_ = device;
    lockPath_ = lockPath;
    return 0;
}

void SerialPort::Close() {
    if (fd_ >= 0) {
        // Ends exclusive mode before closing; the flock is released with the descriptor.
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        fd_ = -1;
    }
    if (!lockPath_.empty()) {
        unlink(lockPath_.c_str());
        lockPath_.clear();
    }
}

bool ProbeSerialPort(std::string_view portName) {
    const std::string device = ComDevicePath(portName);
    if (device.empty()) return false;
    // Opens read-only and takes no lock, so a current holder is not disturbed.
    const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;  // present, held exclusively by another program
    struct termios tio;
    // Success of tcgetattr is the terminal test; /dev/null fails it.
    const bool ok = tcgetattr(fd, &tio) == 0;
    close(fd);
    return ok;
}

}  // namespace kx
