// The way the cache and the local web server answer a relayed client themselves: straight on its socket
// (waiting for room, bounded) when nothing is queued for it, else behind what is queued, so answers never
// overtake each other.
#pragma once
#include "engine/cache/page_file_sender.h"

namespace kx {

class RequestSocket;

// How long one block may wait for the client to take it.
constexpr int kClientSendTimeoutMs = 30000;

CacheSink RequestSocketSink(RequestSocket& client);

}  // namespace kx
