/*
 * Locates the program directory and the address book path, and provides two file helpers: a copy
 * that refuses to copy a file onto itself, and a recursive directory delete that removes links
 * without following them. Each helper returns 0 on success and 1 on failure.
 */
#include "engine/core/path_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/nocase.h"
#include "platform/base/record.h"
#include "platform/base/home.h"
#include "platform/base/files.h"

namespace kx {

int GetProgramDirectory(size_t size, char* buffer) {
    std::string dir = HomeDir();
    // size < 14 is tested first, so size - 14 cannot wrap. Example: with size 260, a directory of
    // up to 246 characters is accepted.
    if (dir.empty() || size < 14 || dir.size() > size - 14) return 0;
    // The copy includes the terminator, so the buffer holds a complete string.
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<int>(dir.size());
}

std::string ProgramDirectory() { return HomeDir(); }

std::string AddressBookPath() { return HomePath("\\KestrixWAB.wab"); }

void GetAddressBookPath(char* buffer260) { SetFieldText(buffer260, 260, AddressBookPath()); }

namespace {

bool SameFileOnDisk(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int CopyFileIfDifferent(const char* source, const char* destination) {
    // Null arguments count as a failure, not as "nothing to do".
    if (!source || !destination) return 1;
    // Copying a file onto itself would truncate it before reading it.
    if (EqualsNoCase(source, destination) || SameFileOnDisk(source, destination)) return 0;
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 1;
    int out = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return 1;
    }
    int result = 0;
    char buf[65536];
    for (;;) {
        ssize_t r = read(in, buf, sizeof buf);
        // An interrupted read is retried. Any other read error, or a short WriteAll, ends the copy
        // with 1. The destination may then hold a partial copy.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            result = 1;
            break;
        }
        if (r == 0) break;
        if (!WriteAll(out, std::string_view(buf, static_cast<size_t>(r)))) {
            result = 1;
            break;
        }
    }
    close(in);
    // A write error can surface only at close, so the close result counts toward the result.
    if (close(out) != 0) result = 1;
    return result;
}

int DeleteDirectoryTree(const char* dir) {
    if (!dir || !*dir) return 1;
    DIR* d = opendir(dir);
    if (d) {
        bool ok = true;
        while (ok) {
            dirent* e = readdir(d);
            if (!e) break;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            std::string path = std::string(dir) + "/" + e->d_name;
            struct stat st;
            // lstat reports a symbolic link as a link, so the link itself is unlinked and never
            // descended into.
            if (lstat(path.c_str(), &st) != 0) {
                ok = false;
            } else if (S_ISDIR(st.st_mode)) {
                ok = DeleteDirectoryTree(path.c_str()) == 0;
            } else {
                ok = unlink(path.c_str()) == 0;
            }
        }
        closedir(d);
    }
    // rmdir is also tried when opendir failed, so an empty directory that cannot be listed is
    // still removed.
    return rmdir(dir) == 0 ? 0 : 1;
}

}  // namespace kx
