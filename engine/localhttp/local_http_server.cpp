/*
 * Answers HTTP requests from a local folder. ServeLocalFile takes the path from the request's
 * second token and resolves it with ResolveLocalPath, one segment at a time, matching names
 * without case. The resolved path must lie inside the folder and name a regular file. A header is
 * then sent, followed by the file body when the header went out; any failure to resolve or open
 * sends the 404 page.
 */
#include "engine/localhttp/local_http_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/nocase.h"
#include "platform/inet/internet_time.h"

namespace kx {

namespace {

constexpr size_t kRequestLookedAt = 4096;

const char kNotFoundBody[] =
    "<TITLE>Not Found.</TITLE><H1>Not Found.</H1> The requested object was not found on this server.";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// This splits on blanks, up to wanted tokens. For example, "GET /a.html HTTP/1.0" with wanted 2
// gives "GET" and "/a.html".
std::vector<std::string_view> Tokens(std::string_view text, size_t wanted) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size() && out.size() < wanted) {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        size_t start = pos;
        while (pos < text.size() && !IsBlank(text[pos])) ++pos;
        if (pos > start) out.push_back(text.substr(start, pos - start));
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only a "%" followed by two hex digits is decoded: "%2e%2E" gives "..", while "%zz" and a
// trailing "%4" stay as written.
std::string PercentDecoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// A segment the server refuses: one that names the folder itself or its parent (as written or encoded),
// a drive, or one that holds a byte no file name of ours has.
bool BadSegment(std::string_view segment) {
    std::string decoded = PercentDecoded(segment);
    if (decoded == "." || decoded == "..") return true;
    for (char c : decoded)
        if (c == '\0' || c == '/' || c == '\\' || c == ':') return true;
    return false;
}

// The result is empty when the path does not exist or cannot be resolved.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

std::optional<std::string> ResolveLocalPath(const std::string& folder, std::string_view path) {
    size_t query = path.find('?');
    if (query != std::string_view::npos) path = path.substr(0, query);
    // Only a path from the root of the site: "name", "C:\..." and the like name nothing here.
    if (path.empty() || (path[0] != '/' && path[0] != '\\')) return std::nullopt;
    std::string current = folder;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(pos, end - pos);
        pos = end + 1;
        // Empty segments, as in "//a" or a trailing "/", are skipped.
        if (segment.empty()) continue;
        if (BadSegment(segment)) return std::nullopt;
        // Each segment is matched within the directory reached so far, so the built path uses the
        // names as they are spelled on disk.
        std::optional<std::string> name = ResolveNameCaseInsensitive(current, segment);
        if (!name) return std::nullopt;
        current += "/" + *name;
    }
    // Links may point anywhere; what is served must lie inside the folder.
    std::string root = RealPath(folder);
    std::string real = RealPath(current);
    // The size check rejects the folder itself. The '/' check rejects a sibling with a longer
    // name: with root "/srv/HTTPsrv", "/srv/HTTPsrvX/a" fails.
    if (root.empty() || real.empty() || real.size() <= root.size() || real.compare(0, root.size(), root) != 0 ||
        real[root.size()] != '/')
        return std::nullopt;
    struct stat st {};
    // Directories and other non-regular files give nothing, so they get the 404 reply.
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return real;
}

LocalAnswer ServeLocalFile(std::string_view request, const std::string& folder, const CacheSink& send) {
    if (request.empty()) return LocalAnswer::None;
    CreateDirectories(folder);
    std::vector<std::string_view> tokens = Tokens(request.substr(0, kRequestLookedAt), 2);
    if (tokens.size() < 2) return LocalAnswer::None;
    std::string_view path = tokens[1];
    char date[INTERNET_RFC1123_BUFSIZE + 1];
    // Without a date, nothing at all is sent.
    if (!InternetTimeFromSystemTime(GetSystemTime(), date, sizeof date)) return LocalAnswer::None;
    const std::string head = std::string("HTTP/1.0 200 OK\r\nDate: ") + date + "\r\nServer: TavlinShare\r\n";
    auto notFound = [&] {
        send(std::string("HTTP/1.0 404 Not Found\r\nDate: ") + date +
                           "\r\nServer: TavlinShare\r\nContent-type: text/html\r\n\r\n" + kNotFoundBody);
        return LocalAnswer::NotFound;
    };

    std::optional<std::string> file;
    // The bare "/" tries index.html, then index.htm.
    bool index = path == "/";
    bool binary = false;
    if (index) {
        file = ResolveLocalPath(folder, "/index.html");
        if (!file) file = ResolveLocalPath(folder, "/index.htm");
    } else {
        std::string_view plain = path.substr(0, path.find('?'));
        // ".exe" anywhere in the lowercased path, directories included, marks the reply as
        // application/octet-stream.
        binary = ToLowerAscii(plain).find(".exe") != std::string::npos;
        file = ResolveLocalPath(folder, plain);
    }
    if (!file) return notFound();
    int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return notFound();
    struct stat st {};
    // Index pages, and files over INT_MAX bytes, go out without Content-Length; the HTTP/1.0 reply
    // ends when the connection closes.
    bool haveSize = !index && ::fstat(fd, &st) == 0 && st.st_size <= INT_MAX;
    std::string reply = head;
    if (binary) reply += "Content-Type: application/octet-stream\r\n";
    if (haveSize) reply += "Content-Length: " + std::to_string(static_cast<int>(st.st_size)) + "\r\n";
    reply += "\r\n";
    // The body is sent only when the header went out. The descriptor is closed either way, and
    // File is returned even if sending failed.
    if (send(reply)) SendOpenFile(send, fd, -1, false);
    ::close(fd);
    return LocalAnswer::File;
}

}  // namespace kx
