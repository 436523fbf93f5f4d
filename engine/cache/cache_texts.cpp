/*
 * Maps a cache text id to its event log line; any id other than the four listed yields an empty
 * string, which Log still passes to the logger.
 */
#include "engine/cache/cache_texts.h"

namespace kx {

std::string CacheText(int id) {
    switch (id) {
    case TEXT_CACHE_EMPTIED:
        return "Web cache emptied.";
    case TEXT_CACHE_EMPTY_POSTPONED:
        return "Web cache full: emptying postponed until no page is being fetched.";
    case TEXT_CACHE_EMPTIED_FULL:
        return "Web cache emptied: it exceeded its size limit.";
    case TEXT_CACHE_FULL:
        return "Web cache full: new pages are not stored.";
    default:
        return "";
    }
}

}  // namespace kx
