// The LAN as this system sees it: one workgroup container holding the machines of the kernel's
// neighbour table and the named hosts of the configured LAN ranges, each named by reverse lookup.
// There are no shares to connect to.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/netwalk/net_resource.h"

namespace kx {

struct LanRange {
    uint32_t first;  // host order
    uint32_t last;
};

class LanNetProvider : public NetProvider {
public:
    static constexpr const char* kWorkgroupName = "LAN";
    static constexpr const char* kProviderName = "Kestrix LAN";
    // A range larger than this is scanned only this far (reverse lookups take time).
    static constexpr uint32_t kMaxRangeHosts = 1024;

    // Reverse lookup of an IPv4 address (host order): its name, or nothing.
    using ReverseLookup = std::function<std::optional<std::string>(uint32_t address)>;

    LanNetProvider(std::vector<LanRange> ranges, std::string neighbourTable = "/proc/net/arp",
                   ReverseLookup reverse = SystemReverseLookup);

    int OpenEnum(int scope, int type, int usage, const NetResource* container,
                 std::unique_ptr<NetEnumeration>* out) override;
    int AddConnection(const NetResource& resource, const char* password, const char* user, int flags) override;
    int CancelConnection(const char* name, int flags, int force) override;
    int GetLastNetError(int* code, std::string* description, std::string* providerName) override;

    // The machines, in address order, without duplicates: neighbours always (by name when they have
    // one, else by their dotted address), range hosts only when they have a name.
    std::vector<NetResource> Machines() const;
    // IPv4 neighbours of a table in the /proc/net/arp format whose entry is complete.
    static std::vector<uint32_t> ReadNeighbours(const std::string& path);
    static std::optional<std::string> SystemReverseLookup(uint32_t address);

private:
    std::vector<LanRange> ranges_;
    std::string neighbourTable_;
    ReverseLookup reverse_;
};

}  // namespace kx
