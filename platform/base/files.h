// File operations with the Windows rules the callers rely on, on Linux: a move that never replaces,
// unique temporary names, atomic whole-file replacement, and case-insensitive names.
// Every descriptor opened here is close-on-exec. Failures leave kx::GetLastError() set
// (Win32ErrorFromErrno of the cause) and return false / an empty string.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// rename that fails with ERROR_ALREADY_EXISTS when `to` exists (renameat2 RENAME_NOREPLACE; where the
// file system lacks it, link + unlink, which is no-replace as well).
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Creates a new empty file "<prefix><hex>.tmp" in dir (prefix cut to 3 chars, 4 upper-case hex
// digits) with O_CREAT|O_EXCL and returns its full path; "" when dir is unusable or every name is taken.
std::string GetTempFileName(const std::string& dir, std::string_view prefix);

// Replaces path with bytes atomically: a temporary file in the same folder, written, fsynced, renamed
// over path, then the folder fsynced. A reader sees the old or the new content, never a mix.
// mode < 0: an existing file keeps its mode, a new one gets 0644; mode >= 0: the file gets that mode.
// Writes every byte, retrying short writes and EINTR.
bool WriteAll(int fd, std::string_view bytes);
bool AtomicReplaceFile(const std::string& path, std::string_view bytes, int mode = -1);
bool FsyncDir(const std::string& dir);
// fsync of one file by path (after a plain write that must be on disk before an acknowledgement).
bool FsyncFile(const std::string& path);

// Whole file into out; false (ERROR_FILE_NOT_FOUND, ...) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

// Names (not paths) of the entries of dir whose name matches pattern, ignoring case ("*.tmp",
// "*.cpg", "*.*" = every name, as on Windows). "." and ".." are never listed. Sorted by name.
enum class ListKind { Files, Directories, Any };
std::vector<std::string> ListDirectory(const std::string& dir, std::string_view pattern,
                                       ListKind kind = ListKind::Files);
// True when name matches the wildcard pattern ('*', '?'), ignoring ASCII case; "*.*" matches every name.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The entry of dir whose name equals name ignoring ASCII case: the exact name when it exists, else
// the first case-insensitive match in name order; nullopt when there is none.
std::optional<std::string> ResolveNameCaseInsensitive(const std::string& dir, std::string_view name);
// dir + "/" + the resolved name, or dir + "/" + name when nothing on disk matches (for creating it).
std::string ResolvePathCaseInsensitive(const std::string& dir, std::string_view name);

// mkdir -p (mode 0755 for new folders); true when the folder exists afterwards.
bool CreateDirectories(const std::string& dir);

}  // namespace kx
