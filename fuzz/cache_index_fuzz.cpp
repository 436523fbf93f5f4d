// Fuzz target for the web cache index loader: any bytes as "database.db". Every record that loads must name
// a page file inside the cache folder, and must read back the same after it is written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/cache/cache_index.h"
#include "engine/cache/cache_record.h"
#include "platform/base/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kx;
    const std::string folder = "/var/lib/kestrix/Cache";
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Every name "exists", with a size taken from the name, so both outcomes of the size check happen.
    FileSizeFn fileSize = [](const std::string& path) { return static_cast<int64_t>(path.size() % 3 == 0 ? 40 : -1); };
    for (CacheRecord& rec : LoadCacheIndex(bytes, folder, fileSize)) {
        std::string_view path = FieldText(rec.pagePath);
        if (path.compare(0, folder.size() + 1, folder + "/") != 0) std::abort();
        if (path.find('/', folder.size() + 1) != std::string_view::npos) std::abort();
        uint8_t out[kCacheRecordSize];
        SerializeCacheRecord(rec, out);
        CacheRecord back = ParseCacheRecord(out);
        uint8_t again[kCacheRecordSize];
        SerializeCacheRecord(back, again);
        if (std::memcmp(out, again, sizeof out) != 0) std::abort();
    }
    return 0;
}
