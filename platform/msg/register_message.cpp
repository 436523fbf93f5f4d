/*
 * Gives each message name one id from the registered range, ignoring letter case, shared across
 * threads; the empty name, and any new name once the range is used up, gets 0.
 */
#include "platform/msg/messages.h"

#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kx {

uint32_t RegisterWindowMessage(std::string_view name) {
    if (name.empty()) return 0;
    static std::mutex mu;
    static auto* ids = new std::unordered_map<std::string, uint32_t>;
    static uint32_t next = kFirstRegisteredMessage;
    std::string key(name);
    // Lower-casing the key is what makes "Abc" and "ABC" find the same entry.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::lock_guard<std::mutex> g(mu);
    auto it = ids->find(key);
    if (it != ids->end()) return it->second;
    // Names already stored still return their ids here.
    if (next > kLastRegisteredMessage) return 0;
    uint32_t id = next++;
    ids->emplace(std::move(key), id);
    return id;
}

}  // namespace kx
