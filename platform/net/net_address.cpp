/*
 * Keeps the process-wide default bind address behind a mutex and turns host text into an IPv4
 * address. Dotted text is parsed directly, and a resolver lookup is used only when parsing fails.
 */
#include "platform/net/async_socket.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <mutex>

namespace kx {

namespace {
std::mutex g_bindMu;
std::string g_bindAddress;
}  // namespace

bool SetDefaultBindAddress(const std::string& dotted) {
    in_addr a{};
    // Empty text is accepted and clears the default. Other text must parse as a dotted IPv4
    // address; a rejected value leaves the stored address unchanged.
    if (!dotted.empty() && inet_pton(AF_INET, dotted.c_str(), &a) != 1) return false;
    std::lock_guard<std::mutex> g(g_bindMu);
    g_bindAddress = dotted;
    return true;
}

std::string GetDefaultBindAddress() {
    std::lock_guard<std::mutex> g(g_bindMu);
    return g_bindAddress;
}

bool LookupHostIPv4(const std::string& host, in_addr& out) {
    if (host.empty()) {
        SetLastError(WSAHOST_NOT_FOUND);
        return false;
    }
    if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        // A temporary resolver failure (EAI_AGAIN) becomes WSATRY_AGAIN. Any other failure, or an
        // empty result, becomes WSAHOST_NOT_FOUND.
        SetLastError(rc == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND);
        return false;
    }
    // Only the first result is used. The AF_INET hint means ai_addr holds a sockaddr_in.
    out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

}  // namespace kx
