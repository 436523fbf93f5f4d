// The TCP listening socket of a row (and of an FTP data connection the relay opens): accepts each
// connection, identifies the client, applies its rights and hands the connection to the mail system or
// the relay.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/client_info.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/settings.h"
#include "platform/net/async_socket.h"

namespace kx {

class EngineDoc;
class ListenerThread;

class ListenSocket : public AsyncSocket {
public:
    // thread may be null (an FTP data listener lives inside its relay socket).
    ListenSocket(EngineDoc* doc, EngineSettings* settings, int row, uint32_t type, ListenerThread* thread);
    // Closes the socket and tells the thread its socket is gone.
    ~ListenSocket() override;

    void SetDataTarget(const std::string& host, int port);
    void OnAccept(int nErrorCode) override;

    EngineDoc* Doc;
    EngineSettings* Settings;
    int32_t Row;
    int32_t Type;
    std::string DataTargetHost;
    int32_t DataTargetPort = 0;
    ListenerThread* Thread;

private:
    // The accept steps once a connection is taken; conn is the accepted socket.
    void HandleAccepted(AsyncSocket& conn, const std::string& peerText, unsigned peerPort);
    void HandToRelay(AsyncSocket& conn, RelayHandOff&& handOff);
};

}  // namespace kx
