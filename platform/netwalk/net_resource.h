// Network enumeration: the resources of the LAN (a workgroup container, the machines in it) as a tree a
// walker can open level by level, and the connect and disconnect calls with their error report.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// Scopes, types, display types and usages of a resource.
enum : int {
    RESOURCE_CONNECTED = 1,
    RESOURCE_GLOBALNET = 2,
    RESOURCE_REMEMBERED = 3,
    RESOURCETYPE_ANY = 0,
    RESOURCETYPE_DISK = 1,
    RESOURCETYPE_PRINT = 2,
    RESOURCEDISPLAYTYPE_GENERIC = 0,
    RESOURCEDISPLAYTYPE_DOMAIN = 1,
    RESOURCEDISPLAYTYPE_SERVER = 2,
    RESOURCEDISPLAYTYPE_SHARE = 3,
    RESOURCEUSAGE_CONNECTABLE = 1,
    RESOURCEUSAGE_CONTAINER = 2,
};

// Result codes of the network calls (system error numbers).
inline constexpr int kNetOk = 0;
inline constexpr int kNetNotSupported = 50;
inline constexpr int kNetBadNetPath = 53;
inline constexpr int kNetBadNetName = 67;
inline constexpr int kNetNoMoreItems = 259;
inline constexpr int kNetExtendedError = 1208;
inline constexpr int kNetNoNetwork = 1222;

struct NetResource {
    int scope = RESOURCE_GLOBALNET;
    int type = RESOURCETYPE_ANY;
    int displayType = RESOURCEDISPLAYTYPE_GENERIC;
    int usage = 0;
    std::string localName;
    std::string remoteName;  // "\\name" for a machine
    std::string comment;
    std::string provider;
};

// One open enumeration of a level.
class NetEnumeration {
public:
    virtual ~NetEnumeration() = default;
    // Up to maxCount resources into out (replacing its content); kNetOk, kNetNoMoreItems at the end, or
    // another error code.
    virtual int Next(std::vector<NetResource>& out, size_t maxCount) = 0;
};

class NetProvider {
public:
    virtual ~NetProvider() = default;
    // Opens the level below container (null: the top of the network). kNetOk and *out, or an error.
    virtual int OpenEnum(int scope, int type, int usage, const NetResource* container,
                         std::unique_ptr<NetEnumeration>* out) = 0;
    virtual int AddConnection(const NetResource& resource, const char* password, const char* user, int flags) = 0;
    virtual int CancelConnection(const char* name, int flags, int force) = 0;
    // The provider's own report of its last extended error: kNetOk with code, description and provider
    // name, or an error of its own.
    virtual int GetLastNetError(int* code, std::string* description, std::string* providerName) = 0;
};

// Text of a system error number (as the system's message table words it, ending in CR LF); a generic
// text for numbers without one.
std::string SystemMessageText(int code);

}  // namespace kx
