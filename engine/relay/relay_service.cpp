/*
 * Routes accepted connections onto new request threads and stops every relay thread at shutdown;
 * the engine reaches both through the topic hooks filled here.
 */
#include "engine/relay/relay_service.h"

#include <memory>

#include "engine/relay/relay_constants.h"
#include "engine/relay/relay_threads.h"
#include "platform/msg/messages.h"

namespace kx {

bool StartRelay(RelayHandOff&& handOff) {
    auto* thread = new RequestSocketThread;
    std::shared_ptr<Event> created = thread->Created;
    if (!thread->CreateThread(false, kRelayThreadStack)) {
        delete thread;
        return false;
    }
    auto block = std::make_unique<RequestStartBlock>();
    block->handOff = std::move(handOff);
    block->sharedLock = std::make_shared<CriticalSection>();
    // From here the thread owns the descriptor, whatever becomes of it.
    thread->PostThreadMessage(kMsgStart, 0, 0, MakePayload(std::move(block)));
    // The wait is bounded and its result is ignored, so true means the start message was posted,
    // not that the thread took the socket.
    created->Wait(kThreadStartTimeoutMs);
    return true;
}

// The wait covers one full outbound connect plus five seconds of slack.
void StopRelays(EngineDoc&) { StopAllRelays(kConnectTimeoutMs + 5000); }

void AddRelayTopicHooks(EngineTopicHooks& hooks) {
    hooks.StartRelay = [](RelayHandOff&& h) { return StartRelay(std::move(h)); };
    hooks.StopRelays = [](EngineDoc& doc) { StopRelays(doc); };
}

}  // namespace kx
