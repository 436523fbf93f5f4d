#include "engine/faxclient/fax_document_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kx {

namespace {
constexpr int kMaxSuffix = 999;
}  // namespace

std::optional<std::string> FaxDocumentBaseName(std::string_view clientPath) {
    size_t cut = clientPath.find_last_of("\\/");
    std::string_view name = cut == std::string_view::npos ? clientPath : clientPath.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return std::nullopt;
    }
    return std::string(name);
}

std::optional<std::string> ReserveFaxDocument(const std::string& folder, const std::string& name, size_t maxPath) {
    size_t dot = name.find_last_of('.');
    // A leading dot belongs to the name, not to an extension.
    if (dot == 0) dot = std::string::npos;
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int n = 0; n <= kMaxSuffix; ++n) {
        std::string file = n == 0 ? name : stem + "_" + std::to_string(n) + ext;
        std::string path = folder + "/" + file;
        if (path.size() > maxPath) return std::nullopt;
        // O_EXCL never follows a link and never opens a file someone else made: the name is ours alone.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kx
