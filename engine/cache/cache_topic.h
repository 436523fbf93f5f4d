// The web cache as a topic of the engine: the document's hooks (made at start, its refresh thread, the
// five-minute housekeeping, the refresh connections closed at hang-up, deleted at shutdown) and the
// relay's cache seam. The program calls both once at start, before the document starts its services.
//
// KESTRIX_CACHE_TICK_MS (environment, for tests): the refresh thread also runs the housekeeping step every
// that many milliseconds.
#pragma once
#include <memory>

namespace kx {

struct EngineTopicHooks;
class WebCache;

void AddCacheTopicHooks(EngineTopicHooks& hooks);
void AddCacheRelayHooks();
// The running cache, or null.
std::shared_ptr<WebCache> CurrentWebCache();

}  // namespace kx
