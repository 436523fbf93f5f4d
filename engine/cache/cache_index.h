// Loading the index: which stored records can be served. A record read from disk is trusted only as far
// as it names a page file of this cache folder whose size is the one recorded for a complete reply.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/cache_record.h"

namespace kx {

// Size of the regular file at path, or -1 when there is none.
using FileSizeFn = std::function<int64_t(const std::string& path)>;

// True when rec can be served; its page path is then rewritten to the file's name inside folder (so a
// cache folder that moved with its home keeps its pages). Dropped: a request that is not "GET " plus a URL,
// an empty host or a port outside 1..65535, a page name that is not "I*.tmp", a page that was not complete
// (bytes written differ from the expected size) or whose file is missing or of another size.
bool CheckLoadedRecord(CacheRecord& rec, const std::string& folder, const FileSizeFn& fileSize);

// The usable records of an index file's bytes, in order (a later record for the same page is dropped).
std::vector<CacheRecord> LoadCacheIndex(std::string_view bytes, const std::string& folder, const FileSizeFn& fileSize);

}  // namespace kx
