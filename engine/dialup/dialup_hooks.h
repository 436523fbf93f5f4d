// Fills the document's topic hooks that the dial-up line, the serial probe and the registry security
// serve: hang-up at shutdown, the COM port probe at start, securing the product keys at start; and
// makes the first phone-book entry the default provider of the settings.
#pragma once

namespace kx {

struct EngineTopicHooks;

void AddDialupTopicHooks(EngineTopicHooks& hooks);

}  // namespace kx
