/*
 * Maps the data file's seam onto the platform file helpers and turns their boolean results into
 * errno codes for reading and replacing.
 */
#include "directory/data_file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "platform/base/files.h"

namespace kx {

int SystemDataFileIo::ReadAll(const std::string& path, std::vector<uint8_t>& out) {
    struct stat st;
    // The errno from stat is passed on, with ENOENT when errno is zero; anything that is not a
    // regular file, a directory included, gives EISDIR.
    if (::stat(path.c_str(), &st) != 0) return errno ? errno : ENOENT;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) return EIO;
    out.assign(bytes.begin(), bytes.end());
    return 0;
}

int SystemDataFileIo::Replace(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return AtomicReplaceFile(path, view) ? 0 : EIO;
}

bool SystemDataFileIo::MoveNoReplace(const std::string& from, const std::string& to) {
    return MoveFileNoReplace(from, to);
}

bool SystemDataFileIo::Exists(const std::string& path) {
    struct stat st;
    // Uses lstat, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace kx
