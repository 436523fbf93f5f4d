// Services of other engine topics that the document and the listeners call: the request relay, the
// datagram relay, the web cache, and the dial-up line. The program installs the ones that exist; a
// missing hook leaves its step out (a relay row's connection is then logged and closed).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/client_info.h"
#include "engine/core/settings.h"

namespace kx {

class EngineDoc;
class ListenSocket;
class ListenSocketUDP;

// One endpoint of an accepted connection.
struct Endpoint {
    std::string text;    // "%d.%d.%d.%d"
    uint32_t value = 0;  // host order
    uint16_t port = 0;
};

// Everything the listener knows of an accepted connection that goes to the relay. The relay owns the
// socket descriptor once StartRelay returns true.
struct RelayHandOff {
    EngineDoc* doc = nullptr;
    ListenSocket* listener = nullptr;  // the accepting socket (its row, type and data target)
    int socketFd = -1;
    const EngineSettings* settings = nullptr;
    uint32_t type = 0;  // the row's type without the transport bit
    int row = -1;
    Endpoint peer;
    Endpoint local;
    ClientInfo client{};                  // all zero on an FTP data listener
    bool intranet = false;
    std::optional<ForwardEntry> forward;  // set when the connection is forwarded
    std::string dataTargetHost;
    int dataTargetPort = 0;
    std::string mailAddress;  // local mail user "@" mail domain when the client's mail is enabled
    std::string userName;
};

// Receives the datagrams of a UDP row; made once per row when its listener starts, on the listener's
// thread, and destroyed there when the row stops.
class DatagramRelay {
public:
    virtual ~DatagramRelay() = default;
    // One datagram from a client (address and port in host order). Replies go out through the row's socket.
    virtual void OnDatagram(ListenSocketUDP& socket, const uint8_t* data, size_t size, uint32_t fromAddress,
                            uint16_t fromPort) = 0;
};

struct EngineTopicHooks {
    // Relay hand-off of an accepted connection, on the listener's thread. True when it took the socket.
    std::function<bool(RelayHandOff&& handOff)> StartRelay;
    // The datagram relay of a UDP row (row index, the row's type without transport bit).
    std::function<std::unique_ptr<DatagramRelay>(EngineDoc& doc, int row, uint32_t type)> CreateDatagramRelay;

    // Web cache: made at start step 3, its refresh thread at step 8; stopped thread-first at the end.
    std::function<void(EngineDoc&)> CreateCache;
    std::function<void(EngineDoc&)> StartCacheRefresh;
    std::function<void(EngineDoc&)> StopCacheRefresh;
    std::function<void(EngineDoc&)> DeleteCache;
    std::function<void(EngineDoc&)> RequestCacheRefresh;

    // Relay pairs still running at shutdown are told to stop and waited for (bounded).
    std::function<void(EngineDoc&)> StopRelays;

    // Dial-up: Disconnect(0) at shutdown.
    std::function<void(EngineDoc&, int interactive)> Disconnect;
    // Fills the document's ComPortNames (the serial layer).
    std::function<void(EngineDoc&)> ProbeComPorts;
    // Registry security at start.
    std::function<void(EngineDoc&)> SecureProductRegistryKeys;
    // Web cache: thread message 1130 to every refresh connection still open (at hang-up), and the
    // five-minute housekeeping of the frame's 10-second timer.
    std::function<void(EngineDoc&)> CloseCacheConnections;
    std::function<void(EngineDoc&)> CacheHousekeeping;
};

}  // namespace kx
