/*
 * Builds the log's text lines and writes them to one log file. A traffic line is
 * "hh:mm:ss,<message>", and the file line puts "dd/mm/yyyy," in front of it. LogFile holds the
 * path under a mutex; each append opens the file, archives it under a dated name once it has
 * passed kLogRollOverSize, writes at the end and closes it again.
 */
#include "engine/core/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/base/home.h"
#include "platform/base/files.h"

namespace kx {

std::string FormatTrafficText(const SYSTEMTIME& t, std::string_view message) {
    char head[32];
    // Example: 9:07:03 gives "09:07:03," and the message follows directly after the comma.
    std::snprintf(head, sizeof head, "%02d:%02d:%02d,", t.wHour, t.wMinute, t.wSecond);
    return std::string(head).append(message);
}

std::string FormatLogFileLine(const SYSTEMTIME& t, std::string_view trafficText) {
    char head[32];
    std::snprintf(head, sizeof head, "%02d/%02d/%04d,", t.wDay, t.wMonth, t.wYear);
    return std::string(head).append(trafficText);
}

std::string FormatLogHeaderTitle(std::string_view title, const SYSTEMTIME& t) {
    char tail[64];
    std::snprintf(tail, sizeof tail, " log-file   (%d/%d/%d  %02d:%02d:%02d)\r\n", t.wDay, t.wMonth, t.wYear,
                  t.wHour, t.wMinute, t.wSecond);
    // The leading CR LF leaves a blank line in the file before each title.
    return std::string("\r\n").append(title).append(tail);
}

std::string LogHeaderRule() { return std::string(78, '-') + "\r\n"; }

std::string LogArchiveName(std::string_view path, const SYSTEMTIME& t) {
    // The extension is looked for in the last component only, so a dotted folder name never moves the
    // archive into a folder that does not exist.
    size_t slash = path.find_last_of("/\\");
    // Example: "/var/a.b/log" has its last dot before the last slash, so it has no extension and
    // becomes "/var/a.b/log_<day>-<month>-<year>". "logs/kx.log" becomes
    // "logs/kx_<day>-<month>-<year>.log", with the numbers unpadded.
    size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && slash != std::string_view::npos && dot < slash) dot = std::string_view::npos;
    std::string_view stem = dot == std::string_view::npos ? path : path.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot);
    char date[40];
    std::snprintf(date, sizeof date, "_%d-%d-%d", t.wDay, t.wMonth, t.wYear);
    return std::string(stem).append(date).append(ext);
}

std::string DefaultLogPath() {
    std::string exe;
    char buf[4096];
    // readlink does not terminate the buffer, so only the n bytes it returned are used. On failure
    // the name falls back to "kestrix".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) exe.assign(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    if (name.empty()) name = "kestrix";
    size_t dot = name.rfind('.');
    // dot > 0 keeps a name that only starts with a dot whole. Example: "/opt/bin/kx.bin" gives
    // "kx", and the result is HomePath("kx.log").
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return HomePath(name + ".log");
}

void LogFile::SetPath(std::string path) {
    std::lock_guard<std::mutex> g(mu_);
    path_ = std::move(path);
}

std::string LogFile::Path() const {
    std::lock_guard<std::mutex> g(mu_);
    return path_;
}

namespace {

int OpenLog(const std::string& path) { return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }

// Renames without replacing an existing file: a second roll-over on one day must not overwrite the
// first archive.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

void LogFile::AppendLogLine(std::string_view text) {
    std::lock_guard<std::mutex> g(mu_);
    // An empty path means file logging is off.
    if (path_.empty()) return;
    int fd = OpenLog(path_);
    if (fd < 0) return;
    struct stat st;
    // The size is the one seen at open. A file one byte past kLogRollOverSize is renamed, and the
    // reopen with O_CREAT then starts a fresh file under the old path.
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kLogRollOverSize) {
        close(fd);
        // A failed rename (the archive of today exists) keeps the file growing until tomorrow.
        RenameNoReplace(path_, LogArchiveName(path_, GetLocalTime()));
        fd = OpenLog(path_);
        if (fd < 0) return;
    }
    std::string line(text);
    line += "\r\n";
    // The file is opened without O_APPEND, so the seek places the line after the current end.
    if (lseek(fd, 0, SEEK_END) >= 0) WriteAll(fd, line);
    close(fd);
}

}  // namespace kx
