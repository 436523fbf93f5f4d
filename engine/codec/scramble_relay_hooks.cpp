/*
 * Connects ScrambleConnection to the relay: AddCodecRelayHooks copies the current hook table, sets
 * its scramble entry and stores the table back.
 */
#include <memory>

#include "engine/codec/codec_hooks.h"
#include "engine/codec/relay_scrambler.h"
#include "engine/codec/scramble_connection.h"
#include "engine/core/engine_doc.h"
#include "engine/dispatch/relay_flags.h"
#include "engine/relay/request_socket.h"
#include "platform/base/clock.h"

namespace kx {

namespace {

uint32_t ScrambleChunk(RequestSocket& client, std::string& chunk) {
    // The codec object is created on the first chunk and kept on the client, so the mode and
    // decoder state persist across receives.
    if (!client.Scrambler) client.Scrambler = std::make_unique<ScrambleConnection>();
    auto* codec = static_cast<ScrambleConnection*>(client.Scrambler.get());
    const auto* key = client.Doc ? static_cast<const uint8_t*>(client.Doc->GetRelayKey()) : nullptr;
    // The document's relay key is used when there is one; otherwise the shared default key is
    // used.
    uint32_t flags = codec->OnChunk(chunk, client.Intranet != 0, key ? key : DefaultRelayKey(), GetTickCount());
    // The logged reason separates frames that failed to decode from plain data that was refused.
    if (flags & RF_NO_RELAY)
        client.LogRefusal("", 0, codec->malformed() ? "scrambled data is malformed" : "data is not scrambled for this row");
    return flags;
}

}  // namespace

void AddCodecRelayHooks() {
    RelayHooks hooks = GetRelayHooks();
    hooks.scramble = &ScrambleChunk;
    SetRelayHooks(std::move(hooks));
}

}  // namespace kx
