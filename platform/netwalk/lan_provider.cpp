/*
 * Presents the local network as a two-level tree. The top holds one workgroup container; opening
 * it lists machines, and opening a machine fails. Machines merges the addresses from the neighbour
 * table with the range hosts that reverse lookup names, keyed by address so the result is ordered
 * and has no duplicates. Lookups go through the injectable reverse_ function. Connections are
 * unsupported.
 */
#include "platform/netwalk/lan_provider.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace kx {

namespace {
std::string Dotted(uint32_t a) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

class ListEnumeration : public NetEnumeration {
public:
    explicit ListEnumeration(std::vector<NetResource> items) : items_(std::move(items)) {}
    int Next(std::vector<NetResource>& out, size_t maxCount) override {
        out.clear();
        if (next_ >= items_.size()) return kNetNoMoreItems;
        while (next_ < items_.size() && out.size() < std::max<size_t>(maxCount, 1)) out.push_back(items_[next_++]);
        return kNetOk;
    }

private:
    std::vector<NetResource> items_;
    size_t next_ = 0;
};
}  // namespace

LanNetProvider::LanNetProvider(std::vector<LanRange> ranges, std::string neighbourTable, ReverseLookup reverse)
    : ranges_(std::move(ranges)), neighbourTable_(std::move(neighbourTable)), reverse_(std::move(reverse)) {}

std::vector<uint32_t> LanNetProvider::ReadNeighbours(const std::string& path) {
    std::vector<uint32_t> out;
    // A missing file fails the stream, and the result is then empty.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string ip, hwType, flags;
        if (!(fields >> ip >> hwType >> flags)) continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        in_addr a{};
        // Rows whose flags lack bit 0x2, and rows whose address does not parse, are skipped. Flags
        // are read as hexadecimal, so "0x6" counts as complete.
        if ((f & 0x2) == 0 || inet_pton(AF_INET, ip.c_str(), &a) != 1) continue;  // 0x2: entry complete
        out.push_back(ntohl(a.s_addr));
    }
    return out;
}

std::optional<std::string> LanNetProvider::SystemReverseLookup(uint32_t address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes getnameinfo fail rather than return the numeric form, so an address
    // without a name yields nothing.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(host);
}

std::vector<NetResource> LanNetProvider::Machines() const {
    std::map<uint32_t, std::string> names;
    for (uint32_t a : ReadNeighbours(neighbourTable_)) {
        auto name = reverse_ ? reverse_(a) : std::nullopt;
        // Neighbours are always listed, under their dotted address when the lookup gives no name.
        names[a] = name ? *name : Dotted(a);
    }
    for (const LanRange& r : ranges_) {
        // A range that starts at 0 or is reversed is ignored.
        if (r.first == 0 || r.last < r.first) continue;
        uint64_t count = std::min<uint64_t>(uint64_t(r.last) - r.first + 1, kMaxRangeHosts);
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t a = uint32_t(r.first + i);
            // Skips neighbours already named, which saves a second lookup, and skips addresses
            // ending in .0 or .255.
            if (names.count(a) || (a & 0xFF) == 0 || (a & 0xFF) == 0xFF) continue;
            if (auto name = reverse_ ? reverse_(a) : std::nullopt) names[a] = *name;
        }
    }
    std::vector<NetResource> machines;
    for (const auto& [address, name] : names) {
        NetResource m;
        m.displayType = RESOURCEDISPLAYTYPE_SERVER;
        m.usage = RESOURCEUSAGE_CONTAINER;
        // A map walk, so machines come in ascending address order; the dotted address goes into
        // comment.
        m.remoteName = "\\\\" + name;
        m.comment = Dotted(address);
        m.provider = kProviderName;
        machines.push_back(std::move(m));
    }
    return machines;
}

int LanNetProvider::OpenEnum(int scope, int type, int usage, const NetResource* container,
                             std::unique_ptr<NetEnumeration>* out) {
    // Nothing is ever connected or remembered: those scopes are empty.
    if (scope == RESOURCE_CONNECTED || scope == RESOURCE_REMEMBERED) {
        *out = std::make_unique<ListEnumeration>(std::vector<NetResource>{});
        return kNetOk;
    }
    if (!container) {
        NetResource workgroup;
        workgroup.displayType = RESOURCEDISPLAYTYPE_DOMAIN;
        workgroup.usage = RESOURCEUSAGE_CONTAINER;
        workgroup.remoteName = kWorkgroupName;
        workgroup.provider = kProviderName;
        *out = std::make_unique<ListEnumeration>(std::vector<NetResource>{workgroup});
        return kNetOk;
    }
    // Only the workgroup is recognised, by both display type and name.
    if (container->displayType == RESOURCEDISPLAYTYPE_DOMAIN && container->remoteName == kWorkgroupName) {
        *out = std::make_unique<ListEnumeration>(Machines());
        return kNetOk;
    }
    return kNetBadNetPath;  // machines hold no shares here
}

int LanNetProvider::AddConnection(const NetResource&, const char*, const char*, int) { return kNetNotSupported; }
int LanNetProvider::CancelConnection(const char*, int, int) { return kNetNotSupported; }
int LanNetProvider::GetLastNetError(int* code, std::string* description, std::string* providerName) {
    // No extended errors exist, so the report is always success with code 0.
    if (code) *code = 0;
    if (description) description->clear();
    if (providerName) *providerName = kProviderName;
    return kNetOk;
}

std::string SystemMessageText(int code) {
    switch (code) {
    case 0: return "The operation completed successfully.\r\n";
    case 2: return "The system cannot find the file specified.\r\n";
    case 5: return "Access is denied.\r\n";
    case 50: return "The request is not supported.\r\n";
    case 53: return "The network path was not found.\r\n";
    case 67: return "The network name cannot be found.\r\n";
    case 86: return "The specified network password is not correct.\r\n";
    case 259: return "No more data is available.\r\n";
    case 1203: return "The network path was either typed incorrectly, does not exist, or the network provider is not currently available.\r\n";
    case 1208: return "An extended error has occurred.\r\n";
    case 1222: return "The network is not present or not started.\r\n";
    case 1231: return "The network location cannot be reached.\r\n";
    // Codes without their own text get this form, for example 4242 gives "Unknown error
    // 4242.\r\n".
    default: return "Unknown error " + std::to_string(code) + ".\r\n";
    }
}

}  // namespace kx
