/*
 * Decides which records parsed from an index file's bytes may be served. CheckLoadedRecord vets
 * each record against its own fields and the size of its page file, and rewrites the page path
 * into the given folder. LoadCacheIndex runs it over ParseCacheIndex's records in file order and
 * keeps only the first record for any page key or page file.
 */
#include "engine/cache/cache_index.h"

#include <set>
#include <tuple>

#include "platform/base/files.h"
#include "platform/base/nocase.h"
#include "platform/base/record.h"

namespace kx {

bool CheckLoadedRecord(CacheRecord& rec, const std::string& folder, const FileSizeFn& fileSize) {
    std::string_view line = FieldText(rec.requestLine);
    // The request line must be "GET " (any case) followed by a non-empty URL with no further
    // space, so a line with a version, such as "GET /a HTTP/1.0", is rejected.
    if (line.size() <= 4 || !EqualsNoCase(line.substr(0, 4), "GET ") || line.find(' ', 4) != std::string_view::npos)
        return false;
    if (FieldText(rec.host).empty() || rec.port <= 0 || rec.port > 65535) return false;
    std::string_view path = FieldText(rec.pagePath);
    size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() < 6 || !WildcardMatch("I*.tmp", name)) return false;
    if (rec.bytesWritten < 0) return false;
    // An expectedSize of -1 accepts any count, but a record stopped mid-write (500 expected, 320
    // written) is dropped.
    if (rec.expectedSize != -1 && rec.expectedSize != rec.bytesWritten) return false;
    std::string local = folder + "/" + std::string(name);
    // The rebuilt path must fit pagePath together with its terminator.
    if (local.size() >= sizeof rec.pagePath) return false;
    if (fileSize(local) != rec.bytesWritten) return false;
    SetFieldText(rec.pagePath, local);
    return true;
}

std::vector<CacheRecord> LoadCacheIndex(std::string_view bytes, const std::string& folder, const FileSizeFn& fileSize) {
    std::vector<CacheRecord> out;
    std::set<std::tuple<std::string, int32_t, std::string>> seen;
    std::set<std::string> files;
    for (CacheRecord& rec : ParseCacheIndex(bytes)) {
        if (!CheckLoadedRecord(rec, folder, fileSize)) continue;
        // The host is lowercased for the key, so "Host" and "HOST" with the same port and request
        // line are one page.
        auto key = std::make_tuple(ToLowerAscii(FieldText(rec.host)), rec.port, std::string(FieldText(rec.requestLine)));
        // Two records naming one page file would delete it under each other.
        if (!seen.insert(key).second || !files.insert(std::string(FieldText(rec.pagePath))).second) continue;
        out.push_back(rec);
    }
    return out;
}

}  // namespace kx
