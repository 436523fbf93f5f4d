// Walks the network neighbourhood (workgroups, machines) and hands each resource to a derived class.
// The console's LAN import derives from it to offer the LAN's machines as users.
#pragma once
#include <memory>
#include <string>

#include "platform/netwalk/net_resource.h"

namespace kx {

// Stops the whole walk; its code becomes the walk's result.
struct CNetworkBreak {
    int code;
};
// Ends the enumeration of one level.
struct CNetworkError {
    int code;
};

class CNetWalker {
public:
    // Walk flags.
    enum : int { kConnected = 0x2, kRemembered = 0x4, kDisk = 0x10, kPrint = 0x20 };

    // Walks the given network (null: the LAN of the configured ranges and the neighbour table).
    explicit CNetWalker(NetProvider* provider = nullptr);
    virtual ~CNetWalker();

    // Non-zero: go on; 0: stop the walk.
    virtual int OnResource(const NetResource& resource) = 0;
    // Puts the text of an error into the message buffer; returns 0.
    virtual int ReportError(int code, const char* operation);

    int Walk(int flags);
    // 1 on success, else the error is reported and 0.
    int Connect(const NetResource& resource, int flags, const char* password, const char* user);
    int Disconnect(const char* name, int flags, int force);
    // The last error report (empty before the first one).
    const std::string& Message() const { return message_; }

protected:
    int WalkFrom(const NetResource* resource, int flags);

private:
    std::unique_ptr<NetProvider> ownProvider_;
    NetProvider* provider_;
    std::string message_;
};

}  // namespace kx
