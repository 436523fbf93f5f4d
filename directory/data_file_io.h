// File operations the data file needs, behind one seam so tests can make any of them fail.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class DataFileIo {
public:
    virtual ~DataFileIo() = default;
    // 0 and the whole file; ENOENT when it does not exist, another errno when it cannot be read.
    virtual int ReadAll(const std::string& path, std::vector<uint8_t>& out) = 0;
    // Replaces the file atomically (the old content stays whole on any failure); 0 or an errno.
    virtual int Replace(const std::string& path, const std::vector<uint8_t>& bytes) = 0;
    // Rename that fails when the target exists.
    virtual bool MoveNoReplace(const std::string& from, const std::string& to) = 0;
    virtual bool Exists(const std::string& path) = 0;
};

// The real file system (atomic replacement, no-replace rename of the platform layer).
class SystemDataFileIo : public DataFileIo {
public:
    int ReadAll(const std::string& path, std::vector<uint8_t>& out) override;
    int Replace(const std::string& path, const std::vector<uint8_t>& bytes) override;
    bool MoveNoReplace(const std::string& from, const std::string& to) override;
    bool Exists(const std::string& path) override;
};

}  // namespace kx
