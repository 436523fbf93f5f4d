// The UDP socket of a row: each datagram goes to the row's datagram relay.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/core/engine_hooks.h"
#include "engine/core/settings.h"
#include "platform/net/async_socket.h"

namespace kx {

class EngineDoc;
class ListenerThread;

class ListenSocketUDP : public AsyncSocket {
public:
    ListenSocketUDP(EngineDoc* doc, EngineSettings* settings, int row, uint32_t type, ListenerThread* thread);
    // Closes the socket and tells the thread its socket is gone.
    ~ListenSocketUDP() override;

    void OnReceive(int nErrorCode) override;

    EngineDoc* Doc;
    EngineSettings* Settings;
    int32_t Row;
    int32_t Type;
    ListenerThread* Thread;

private:
    std::unique_ptr<DatagramRelay> relay_;
    bool relayAsked_ = false;
};

}  // namespace kx
