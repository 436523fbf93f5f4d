// What the relay asks of the engine topics built beside it: the web cache on the GET path and the reply
// path, the local HTTP server, the fax-client channel and the scrambling codec. A topic that is not
// installed leaves its step out: nothing is cached, nothing is scrambled, and a connection for the local
// server or the fax channel is refused with a log line.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kx {

class RequestSocket;
class ServerSocket;

// The cache's record for one request (a probe, or the entry that answers it). Opaque to the relay.
class CacheTicket {
public:
    virtual ~CacheTicket() = default;
};

// Per outbound connection: sees every request the relay sends on it and every reply chunk, in order.
class ReplyFilter {
public:
    virtual ~ReplyFilter() = default;
    // A request carrying ticket went out on this connection.
    virtual void RequestSent(std::shared_ptr<CacheTicket> ticket) = 0;
    // One reply chunk; the result is the cache status: 1 answered from the cache (the chunk is not relayed),
    // 2 passed on, 8 stored and passed on. The chunk may be edited.
    virtual int ServerData(std::string& chunk, RequestSocket* client, ServerSocket& socket) = 0;
    // The connection ends (or no more bytes will come): every ticket still waiting is released.
    virtual void Finish() = 0;
};

class RelayCacheSeam {
public:
    virtual ~RelayCacheSeam() = default;
    // A GET the cache can key (host and port of its destination); null when it is not cacheable.
    virtual std::shared_ptr<CacheTicket> MakeProbe(std::string_view request, std::string_view host, int port) = 0;
    // The cache's rules for a keyed request: answers from disk through the client (result RF_FROM_CACHE),
    // or edits the request for revalidation (RF_REVALIDATE) or for the network (RF_FETCH). ticket may be
    // replaced by the entry it matched.
    virtual uint32_t ApplyCache(RequestSocket& client, std::string& request, std::shared_ptr<CacheTicket>& ticket) = 0;
    // The reply side of one outbound connection.
    virtual std::unique_ptr<ReplyFilter> NewReplyFilter() = 0;
};

// Per-connection state a topic keeps on the request socket (the fax channel's job being received).
class ConnectionExtension {
public:
    virtual ~ConnectionExtension() = default;
};

struct RelayHooks {
    RelayCacheSeam* cache = nullptr;
    // The local HTTP server answers a request on an HTTP row (the request head as received).
    std::function<void(RequestSocket& client, std::string_view request)> serveLocal;
    // The fax-client channel's handling of one chunk on the fax row; returns the chunk's flags.
    std::function<uint32_t(RequestSocket& client, std::string& chunk)> faxChannel;
    // The scrambling codec on a row whose flags bit 0 is set; may set RF_NO_RELAY.
    std::function<uint32_t(RequestSocket& client, std::string& chunk)> scramble;
};

// Installed once at start, before the first connection; read by every relay thread.
void SetRelayHooks(RelayHooks hooks);
const RelayHooks& GetRelayHooks();

}  // namespace kx
