// The event log texts of the web cache, by the ids the housekeeping and the limits use.
#pragma once
#include <string>

namespace kx {

enum CacheTextId : int {
    TEXT_CACHE_EMPTIED = 1290,         // a requested emptying was done
    TEXT_CACHE_EMPTY_POSTPONED = 1291, // emptying waits until no request is in flight
    TEXT_CACHE_EMPTIED_FULL = 1292,    // emptied because it exceeded its size limit
    TEXT_CACHE_FULL = 1293,            // over its size limit: new pages are not stored
};

std::string CacheText(int id);

}  // namespace kx
