// FileObj: a small file class with exclusive use that waits a while when another writer holds the file,
// so several trace writers (threads or processes) take turns on one file. Stopwatch: milliseconds for
// that wait.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kx::mail {

// Milliseconds from a stamp of (seconds mod 10,000) x 1,000 + milliseconds. The stamp comes from the
// process clock's monotonic time, so a step of the wall clock never ends a wait early or stretches it.
class Stopwatch {
public:
    Stopwatch();
    uint32_t Elapsed() const;
    // Already stopped: the accumulated value. Else freezes it, marks stopped and returns 0.
    uint32_t Stop();
    // When stopped: runs again from now (the accumulated value is kept). Returns Elapsed().
    uint32_t Resume();
    // Returns Elapsed(), then starts again from 0.
    uint32_t Restart();

    static uint32_t Stamp();

private:
    bool stopped_ = false;
    uint32_t start_;
    uint32_t accumulated_ = 0;
};

class FileObj {
public:
    enum Origin { FromStart = SEEK_SET, FromCurrent = SEEK_CUR, FromEnd = SEEK_END };

    explicit FileObj(std::string fileName);
    ~FileObj();
    FileObj(const FileObj&) = delete;
    FileObj& operator=(const FileObj&) = delete;

    void SetRetry(int timeoutMs, int sleepMs);
    // Creates the file only if it does not exist, for exclusive use; true when a handle was obtained.
    bool Create();
    // Opens an existing file for exclusive use, waiting up to the retry time-out while another holds it;
    // a missing file is created when `create` is set, else the open fails at once.
    bool Open(bool create);
    void Close();
    int GetHandle() const { return handle_; }
    const std::string& FileName() const { return fileName_; }
    // New position, or -1 when closed.
    int64_t Seek(int64_t offset, Origin origin);
    // Bytes moved; 0 when closed.
    size_t Read(void* buffer, size_t count);
    size_t Write(const void* buffer, size_t count);
    // One line (up to and including LF or Ctrl-Z, or capacity - 1 bytes), terminated; null at the end.
    char* ReadLine(char* buffer, size_t capacity);

private:
    bool OpenExisting();

    std::string fileName_;
    int handle_ = -1;
    int retryTimeoutMs_ = 15000;
    int retrySleepMs_ = 50;
};

}  // namespace kx::mail
