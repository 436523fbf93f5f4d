// The archive the data file is written and read through: a buffered binary stream of little-endian
// 32-bit values and raw blocks, carrying the file's version for the item bodies. Storing fills a byte
// buffer (the caller replaces the file with it atomically); loading reads from bytes already in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

namespace kx {

// A short or malformed data file. Maps to result -2.
struct ArchiveError : std::exception {
    enum Cause { EndOfFile, BadData };
    explicit ArchiveError(Cause c) : cause(c) {}
    const char* what() const noexcept override {
        return cause == EndOfFile ? "archive: end of file" : "archive: bad data";
    }
    Cause cause;
};

// The data file could not be opened, read or written. Maps to result -3.
struct FileError : std::exception {
    explicit FileError(int e) : err(e) {}
    const char* what() const noexcept override { return "file error"; }
    int err;
};

class ScopedArchive {
public:
    enum Mode { Store = 0, Load = 1 };

    // Storing: values are appended to `out`.
    explicit ScopedArchive(std::vector<uint8_t>& out) : mode_(Store), out_(&out) {}
    // Loading: values are taken from `in`, which must outlive the archive.
    explicit ScopedArchive(std::span<const uint8_t> in) : mode_(Load), in_(in) {}

    ScopedArchive(const ScopedArchive&) = delete;
    ScopedArchive& operator=(const ScopedArchive&) = delete;

    bool IsLoading() const { return mode_ == Load; }
    bool IsStoring() const { return mode_ == Store; }
    int FileVersion() const { return version_; }
    void SetFileVersion(int v) { version_ = v; }

    void PutI32(int32_t v);
    void PutU32(uint32_t v) { PutI32(static_cast<int32_t>(v)); }
    void PutBytes(const void* data, size_t n);

    // Exact reads: a short read throws ArchiveError(EndOfFile).
    int32_t GetI32();
    uint32_t GetU32() { return static_cast<uint32_t>(GetI32()); }
    void GetBytes(void* data, size_t n);

    size_t Position() const { return pos_; }
    size_t Remaining() const { return in_.size() - pos_; }

private:
    Mode mode_;
    int version_ = 2;
    std::vector<uint8_t>* out_ = nullptr;
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
};

}  // namespace kx
