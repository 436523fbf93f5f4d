/*
 * Walks the network resource tree through a provider depth first, handing each resource to
 * OnResource and descending into containers other than servers. OnResource returning 0, or a
 * sub-level ending with 0, throws CNetworkBreak, which unwinds every level at once back to Walk.
 * Failures are formatted into message_ by ReportError, which Connect and Disconnect also use.
 */
#include "directory/net_walker.h"

#include <cstdio>
#include <vector>

#include "platform/netwalk/lan_provider.h"

namespace kx {

namespace {
constexpr size_t kMessageBytes = 512;
constexpr size_t kBufferBytes = 16384;
// Resources of the enumeration buffer: the original packs them with their texts into 16384 bytes.
constexpr size_t kResourcesPerBuffer = kBufferBytes / 32;

std::string CutLineEnd(std::string text) {
    // Strips one trailing CR LF so the provider's description ends cleanly inside the quoted
    // message.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    return text;
}

// The configured ranges are the engine's; without them the walk lists the neighbour table only.
std::unique_ptr<NetProvider> DefaultProvider() { return std::make_unique<LanNetProvider>(std::vector<LanRange>{}); }
}  // namespace

CNetWalker::CNetWalker(NetProvider* provider) {
    // Without a provider the walker owns a default one; a provider passed in is not owned and must
    // outlive the walker.
    if (!provider) {
        ownProvider_ = DefaultProvider();
        provider = ownProvider_.get();
    }
    provider_ = provider;
}

CNetWalker::~CNetWalker() = default;

int CNetWalker::ReportError(int code, const char* operation) {
    char text[kMessageBytes];
    // Extended errors carry their own code and provider name, read back from the provider; other
    // codes get the system message text.
    if (code == kNetExtendedError) {
        int providerCode = 0;
        std::string description, providerName;
        int r = provider_->GetLastNetError(&providerCode, &description, &providerName);
        if (r != kNetOk)
            std::snprintf(text, sizeof text, "WNetGetLastError failed; error %d", r);
        else
            std::snprintf(text, sizeof text, "%s failed with code %d (\"%s\")", providerName.c_str(), providerCode,
                          CutLineEnd(description).c_str());
    } else {
        // The system text is cut to 256 characters, and snprintf cuts the whole message to the
        // 512-byte buffer.
        std::snprintf(text, sizeof text, "%s failed; Result is %d (\"%s\")", operation, code,
                      SystemMessageText(code).substr(0, 256).c_str());
    }
    message_ = text;
    // Always 0, so a failing level in WalkFrom returns 0, which the enclosing level treats as a
    // stop.
    return 0;
}

int CNetWalker::Walk(int flags) {
    try {
        return WalkFrom(nullptr, flags);
    } catch (const CNetworkBreak& stop) {
        // A stop thrown at any depth ends the whole walk with its code, 0; each open enumeration
        // is released as its unique_ptr unwinds.
        return stop.code;
    }
}

int CNetWalker::WalkFrom(const NetResource* resource, int flags) {
    // Connected wins over remembered, and disk over print: flags with both kConnected and
    // kRemembered open the connected scope.
    int scope = (flags & kConnected) ? RESOURCE_CONNECTED : (flags & kRemembered) ? RESOURCE_REMEMBERED : RESOURCE_GLOBALNET;
    int type = (flags & kDisk) ? RESOURCETYPE_DISK : (flags & kPrint) ? RESOURCETYPE_PRINT : RESOURCETYPE_ANY;
    std::unique_ptr<NetEnumeration> level;
    int code = provider_->OpenEnum(scope, type, 0, resource, &level);
    if (code != kNetOk || !level) return ReportError(code, "WNetOpenEnum");
    // 1 means this level was listed to its end without a stop.
    int result = 1;
    std::vector<NetResource> batch;
    for (;;) {
        code = level->Next(batch, kResourcesPerBuffer);
        if (code == kNetNoMoreItems) break;
        if (code != kNetOk) {
            result = ReportError(code, "WNetEnumResource");
            break;
        }
        for (const NetResource& r : batch) {
            if (OnResource(r) == 0) throw CNetworkBreak{0};
            bool container = (r.usage & RESOURCEUSAGE_CONTAINER) != 0;
            // Server containers are reported to OnResource but never entered.
            if (container && r.displayType != RESOURCEDISPLAYTYPE_SERVER && WalkFrom(&r, flags) == 0)
                throw CNetworkBreak{0};
        }
    }
    return result;
}

int CNetWalker::Connect(const NetResource& resource, int flags, const char* password, const char* user) {
    int code = provider_->AddConnection(resource, password, user, flags);
    if (code == kNetOk) return 1;
    ReportError(code, "WNetAddConnection2");
    return 0;
}

int CNetWalker::Disconnect(const char* name, int flags, int force) {
    int code = provider_->CancelConnection(name, flags, force);
    if (code == kNetOk) return 1;
    ReportError(code, "WNetCancelConnection2");
    return 0;
}

}  // namespace kx
