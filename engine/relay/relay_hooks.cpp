/*
 * Holds the single hook set in a function-local static; SetRelayHooks replaces it whole.
 */
#include "engine/relay/relay_hooks.h"

namespace kx {

namespace {
RelayHooks& Hooks() {
    static RelayHooks hooks;
    return hooks;
}
}  // namespace

void SetRelayHooks(RelayHooks hooks) { Hooks() = std::move(hooks); }
const RelayHooks& GetRelayHooks() { return Hooks(); }

}  // namespace kx
