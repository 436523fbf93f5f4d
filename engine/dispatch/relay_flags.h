// Result flags of one chunk a relayed client sent: what the dispatcher and the receive path decided.
#pragma once
#include <cstdint>

namespace kx {

enum : uint32_t {
    RF_FROM_CACHE = 0x01,     // answered from the web cache (traffic kind "Disk")
    RF_FETCH = 0x02,          // to be fetched from the network
    RF_REVALIDATE = 0x04,     // cached copy being revalidated (traffic kind "Update")
    RF_DESTINATION = 0x10,    // destination host and port are known
    RF_CONSUMED = 0x20,       // consumed here; nothing is relayed
    RF_NO_RELAY = 0x40,       // relay nothing; close (except on telnet and SOCKS rows)
    RF_CLOSE = 0x80,          // close the connection
    RF_CACHE_KEYED = 0x100,   // a GET the web cache has keyed
    RF_LOCAL_HTTP = 0x200,    // addressed to the local HTTP server
};

// Relay states of a client connection.
enum : int32_t {
    RS_RELAYING = 0,
    RS_TELNET_HOST_ENTRY = 2,
    RS_TELNET_HOST_CHOSEN = 3,
    RS_CLOSED = 4,
};

}  // namespace kx
