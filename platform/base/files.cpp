/*
 * Implements the Linux file layer with Windows-style results: each failure path goes through Fail,
 * which stores Win32ErrorFromErrno of the cause as the thread's last error and returns false.
 * MoveFileNoReplace tries renameat2 with RENAME_NOREPLACE and falls back to link plus unlink,
 * GetTempFileName claims names with O_EXCL, and AtomicReplaceFile writes a dot-prefixed temporary,
 * fsyncs it, renames it over the target and then fsyncs the folder through FsyncDir. ListDirectory
 * serves both wildcard listings and ResolveNameCaseInsensitive, which maps a name to an existing
 * entry differing only in ASCII case.
 */
#include "platform/base/files.h"

#include "platform/base/errors.h"
#include "platform/base/nocase.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace kx {

namespace {

// Returning false lets callers write return Fail(errno); errno has to be captured before any other
// call can change it.
bool Fail(int err) {
    SetLastError(Win32ErrorFromErrno(err));
    return false;
}

// Examples: "a/b/c" gives "a/b", "/c" gives "/", "c" gives "."; a trailing slash is not stripped,
// so "a/b/" gives "a/b".
std::string DirName(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}


int Renameat2NoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */));
#else
    // Without SYS_renameat2 the call reports ENOSYS, which sends MoveFileNoReplace to its
    // fallback.
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may accept fewer bytes than asked; the loop advances by n until all are written,
        // and an empty view returns true at once.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    if (Renameat2NoReplace(from.c_str(), to.c_str()) == 0) return true;
    // errno is saved here because the fallback's own calls overwrite it.
    int err = errno;
    if (err == ENOSYS || err == EINVAL) {
        // File systems without RENAME_NOREPLACE: link refuses an existing target just the same.
        // Folders cannot be hard-linked; for them, check and rename (not atomic, but never replaces
        // what was there at the check).
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) return Fail(errno);
        if (S_ISDIR(st.st_mode)) {
            if (::access(to.c_str(), F_OK) == 0) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return false;
            }
            if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errno);
            return true;
        }
        // link fails with EEXIST when to exists; once it succeeds both names refer to the file,
        // and removing from leaves only to.
        if (::link(from.c_str(), to.c_str()) != 0) err = errno;
        else {
            ::unlink(from.c_str());
            return true;
        }
    }
    if (err == EEXIST || err == ENOTEMPTY) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    return Fail(err);
}

std::string GetTempFileName(const std::string& dir, std::string_view prefix) {
    // Seeded once per process from the steady clock and the pid, so processes started together
    // tend to begin at different names; all callers in the process share it.
    static std::atomic<uint32_t> counter{static_cast<uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ static_cast<uint32_t>(::getpid()) * 2654435761u)};
    std::string pre(prefix.substr(0, 3));
    uint32_t start = counter.fetch_add(1);
    for (uint32_t i = 0; i < 0x10000; ++i) {
        // Only the low 16 bits form the name, so at most 65535 names are tried. Example: start
        // 0x1FFFE tries FFFE, FFFF, skips 0, then tries 1.
        uint32_t unique = (start + i) & 0xFFFF;
        if (unique == 0) continue;  // zero is not a name the service hands out
        char hex[8];
        // %X writes 1 to 4 digits without zero padding, e.g. "1A" rather than "001A".
        std::snprintf(hex, sizeof hex, "%X", unique);
        std::string path = dir + "/" + pre + hex + ".tmp";
        // O_EXCL makes creation the claim: if another thread or process creates the name first,
        // open fails with EEXIST and the next number is tried.
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            // The next call starts after the name just taken instead of walking the taken range
            // again.
            counter.store(start + i + 1);
            return path;
        }
        // Any error other than a taken name, such as a missing folder or no permission, ends the
        // search at once.
        if (errno != EEXIST) {
            Fail(errno);
            return {};
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return {};
}

bool FsyncDir(const std::string& dir) {
    // An open descriptor on the folder is what lets fsync persist its entries, such as a rename
    // just made.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    // Some file systems refuse fsync on folders; the rename itself is still in place.
    if (rc != 0 && err != EINVAL && err != EROFS) return Fail(err);
    return true;
}

bool FsyncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return Fail(err);
    return true;
}

bool AtomicReplaceFile(const std::string& path, std::string_view bytes, int wantedMode) {
    std::string dir = DirName(path);
    mode_t mode = 0644;
    struct stat st {};
    // An explicit wantedMode wins, else the existing file's permission bits, else 0644; only the
    // low 12 bits are kept.
    if (wantedMode >= 0) mode = static_cast<mode_t>(wantedMode) & 07777;
    else if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    std::string tmp;
    int fd = -1;
    // The temporary lives in the same folder as path, so the rename stays on one file system.
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    static std::atomic<uint32_t> seq{0};
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[48];
        // Example: pid 4242 and seq 7 give "<dir>/.<base>.4242.7.new".
        std::snprintf(suffix, sizeof suffix, ".%d.%u.new", static_cast<int>(::getpid()), seq.fetch_add(1));
        tmp = dir + "/." + base + suffix;
        fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        // EEXIST means a leftover or concurrent temporary holds that name; any other error stops
        // at once, and after 100 taken names the call fails with EEXIST.
        if (fd < 0 && errno != EEXIST) return Fail(errno);
    }
    if (fd < 0) return Fail(EEXIST);
    ::fchmod(fd, mode);  // the umask must not loosen or tighten what the file had
    // fsync before the rename puts the new bytes on disk first, so the rename does not publish
    // content that is still only in memory.
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int err = errno;
    // close can report a deferred write error; it counts only when write and fsync succeeded, so
    // the first error is the one kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // On any failure the temporary is removed and path keeps its old content; when only the rename
    // failed, its errno is reported.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        if (ok) err = errno;
        ::unlink(tmp.c_str());
        return Fail(err);
    }
    // The folder fsync makes the rename durable; its failure is returned even though path already
    // holds the new content.
    return FsyncDir(dir);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    // Reads in 64 KiB pieces until read returns 0, retrying EINTR.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            // On a read error out is emptied, so a caller does not see part of the file.
            out.clear();
            return Fail(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // These two patterns match every name, including names without a dot, which fnmatch would not
    // match against "*.*".
    if (pattern == "*.*" || pattern == "*") return true;
    std::string p(pattern), n(name);
    // FNM_CASEFOLD ignores case and FNM_NOESCAPE treats a backslash as an ordinary character; the
    // copies give fnmatch the terminating null a string_view need not have.
    return ::fnmatch(p.c_str(), n.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

std::vector<std::string> ListDirectory(const std::string& dir, std::string_view pattern, ListKind kind) {
    std::vector<std::string> out;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Fail(errno);
        return out;
    }
    // On success fdopendir owns fd and closedir later closes it; on failure fd is still this
    // function's to close.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        Fail(errno);
        ::close(fd);
        return out;
    }
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (!WildcardMatch(pattern, name)) continue;
        if (kind != ListKind::Any) {
            bool isDir;
            // d_type answers without a stat when the file system fills it in; DT_UNKNOWN and
            // symbolic links go to fstatat, which follows the link, so a link to a folder counts
            // as a folder.
            if (e->d_type == DT_DIR) isDir = true;
            else if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) isDir = false;
            else {
                struct stat st {};
                // An entry that vanished or cannot be stat'ed is left out.
                if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;
                isDir = S_ISDIR(st.st_mode);
            }
            if ((kind == ListKind::Directories) != isDir) continue;
        }
        out.emplace_back(name);
    }
    ::closedir(d);
    // readdir order is arbitrary; sorting by bytes makes the listing, and the first match in
    // ResolveNameCaseInsensitive, repeatable.
    std::sort(out.begin(), out.end());
    // Setting ERROR_SUCCESS separates an empty listing from a failed open, which leaves its error
    // set.
    SetLastError(ERROR_SUCCESS);
    return out;
}

std::optional<std::string> ResolveNameCaseInsensitive(const std::string& dir, std::string_view name) {
    std::string exact = dir + "/" + std::string(name);
    struct stat st {};
    // An existing exact name wins without a listing; lstat counts a dangling symbolic link as
    // existing.
    if (::lstat(exact.c_str(), &st) == 0) return std::string(name);
    // Example: with "Inbox" and "INBOX" present and "inbox" asked, "INBOX" is returned because it
    // sorts first.
    for (const std::string& entry : ListDirectory(dir, "*", ListKind::Any))
        if (EqualsNoCase(entry, name)) return entry;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
}

std::string ResolvePathCaseInsensitive(const std::string& dir, std::string_view name) {
    auto found = ResolveNameCaseInsensitive(dir, name);
    // With no match the name is kept as given, so the result can be used to create the file.
    return dir + "/" + (found ? *found : std::string(name));
}

bool CreateDirectories(const std::string& dir) {
    if (dir.empty()) return Fail(ENOENT);
    std::string cur;
    size_t i = 0;
    // Each prefix ending at a slash is made in turn; for "/a/b" the empty prefix is skipped, then
    // "/a" and "/a/b" are made, and EEXIST is ignored at each step.
    while (i <= dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        cur = dir.substr(0, j);
        if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return Fail(errno);
        i = j + 1;
    }
    struct stat st {};
    // The final stat catches a last component that exists as a file, which mkdir's EEXIST let
    // through.
    if (::stat(dir.c_str(), &st) != 0) return Fail(errno);
    if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR);
    return true;
}

}  // namespace kx
