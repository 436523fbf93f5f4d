/*
 * Builds the PPP settings from the environment, keeping each default whose variable is unset or
 * empty.
 */
#include "platform/ras/ppp_config.h"

#include <cstdlib>

namespace kx {

PppConfig PppConfigFromEnvironment() {
    PppConfig cfg;
    auto env = [](const char* name) -> const char* {
        const char* v = getenv(name);
        return v && *v ? v : nullptr;
    };
    if (const char* v = env("KESTRIX_PPP_PEERS")) cfg.peersDir = v;
    if (const char* v = env("KESTRIX_PPP_COMMAND")) cfg.dialCommand = v;
    if (const char* v = env("KESTRIX_PPP_RUNDIR")) cfg.runDir = v;
    if (const char* v = env("KESTRIX_PPP_TIMEOUT")) {
        char* end = nullptr;
        const unsigned long s = strtoul(v, &end, 10);
        // Only a whole decimal number from 1 to 3600 seconds is used: "30" gives 30000 ms, while
        // "30s" and "0" keep the default.
        if (end && *end == 0 && s > 0 && s <= 3600) cfg.dialTimeoutMs = uint32_t(s * 1000);
    }
    return cfg;
}

}  // namespace kx
