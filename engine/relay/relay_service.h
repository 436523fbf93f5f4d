// The relay's entry points for the rest of the engine: accepted connections of relay rows come in through
// StartRelay, and shutdown stops every pair still running.
#pragma once
#include "engine/core/engine_hooks.h"

namespace kx {

class EngineDoc;

// On the listener's thread: starts a request thread for the connection; true once that thread owns the
// socket descriptor.
bool StartRelay(RelayHandOff&& handOff);
// Tells every relay pair to stop and waits for them (bounded).
void StopRelays(EngineDoc& doc);
// Fills the relay's entries of the engine's topic hooks (the program calls it before the document starts).
void AddRelayTopicHooks(EngineTopicHooks& hooks);

}  // namespace kx
