// Serial ports by their Windows names. "COM1".."COM8" are /dev/ttyS0..7 unless configured otherwise
// (SetComDevice, or $KESTRIX_COM1..$KESTRIX_COM8); a name that starts with '/' is a device path.
// An open is exclusive the way the modem's other users expect: a UUCP lock file (as pppd takes one),
// TIOCEXCL and a whole-file lock, so the dial-up line and the fax engine never share the modem.
#pragma once
#include <string>
#include <string_view>

namespace kx {

inline constexpr int kComPortCount = 8;

// The device of a port name; "" for a name that is neither "COMn" (1..8, any case) nor a path.
std::string ComDevicePath(std::string_view portName);
// Device for COMn (1..8); "" restores the default.
void SetComDevice(int n, std::string device);
// Folder of the UUCP lock files (default /var/lock, or $KESTRIX_SERIAL_LOCKDIR); "" restores it.
void SetSerialLockDir(std::string dir);
std::string SerialLockDir();
// "LCK..<device name>" in the lock folder, for the device's resolved path.
std::string SerialLockPath(const std::string& device);

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // 0, or ERROR_FILE_NOT_FOUND 2 (no such port or device), ERROR_ACCESS_DENIED 5 (another program or
    // another open holds it, or no permission), ERROR_INVALID_HANDLE 6 (the device is no terminal).
    int Open(std::string_view portName);
    void Close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& device() const { return device_; }

private:
    int fd_ = -1;
    std::string device_;
    std::string lockPath_;  // our UUCP lock file, removed at close
};

// True when the port's device exists and is a working terminal. Nothing is claimed.
bool ProbeSerialPort(std::string_view portName);

}  // namespace kx
