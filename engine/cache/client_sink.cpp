/*
 * Builds a sink writing to a relayed client: empty input succeeds, bytes go straight out with a
 * timeout when the send queue is empty, else are queued behind it.
 */
#include "engine/cache/client_sink.h"

#include "engine/relay/request_socket.h"

namespace kx {

CacheSink RequestSocketSink(RequestSocket& client) {
    return [&client](std::string_view bytes) {
        if (bytes.empty()) return true;
        CriticalSectionGuard guard(client.SendLock);
        if (client.SendQueue.empty())
            return client.SendAll(bytes.data(), static_cast<int>(bytes.size()), kClientSendTimeoutMs);
        client.QueueBytes(bytes.data(), bytes.size());
        client.FlushSendQueue();
        return true;
    };
}

}  // namespace kx
