// Where the pppd service finds its peers, how it dials and how long it waits.
#pragma once
#include <cstdint>
#include <string>

namespace kx {

struct PppConfig {
    std::string peersDir = "/etc/ppp/peers";   // one file per phone-book entry
    // The dial program and its arguments; every "{entry}" becomes the entry name. The link must
    // write "<runDir>/ppp-<entry>.pid" (pid, then interface name), which pppd does with "linkname".
    std::string dialCommand = "pppd call {entry} linkname {entry} nodetach";
    std::string runDir = "/var/run";           // pppd's pid files
    uint32_t dialTimeoutMs = 90000;            // the link must have an IPv4 address by then
};

// Defaults overridden by KESTRIX_PPP_PEERS, KESTRIX_PPP_COMMAND, KESTRIX_PPP_RUNDIR and
// KESTRIX_PPP_TIMEOUT (seconds).
PppConfig PppConfigFromEnvironment();

}  // namespace kx
