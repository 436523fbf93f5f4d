// An in-memory network for tests: a tree of resources, with errors planted per level.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/netwalk/net_resource.h"

namespace kx {

class FakeNetProvider : public NetProvider {
public:
    // Adds a resource below the container named `parent` ("" = the top level); returns it for chaining.
    NetResource& Add(const std::string& parent, NetResource resource);
    NetResource& AddContainer(const std::string& parent, const std::string& name, int displayType);
    NetResource& AddMachine(const std::string& parent, const std::string& name);

    // Opening the level of `container` ("" = top) fails with code.
    void FailOpen(const std::string& container, int code) { openErrors_[container] = code; }
    // Enumerating the level of `container` fails with code after `after` resources were given.
    void FailEnum(const std::string& container, int code, size_t after = 0) { enumErrors_[container] = {code, after}; }
    void SetConnectResult(int code) { connectResult_ = code; }
    void SetLastNetError(int result, int code, std::string description, std::string provider);

    int OpenEnum(int scope, int type, int usage, const NetResource* container,
                 std::unique_ptr<NetEnumeration>* out) override;
    int AddConnection(const NetResource& resource, const char* password, const char* user, int flags) override;
    int CancelConnection(const char* name, int flags, int force) override;
    int GetLastNetError(int* code, std::string* description, std::string* providerName) override;

    // The levels opened, in order (container names), for tests that check what was descended.
    std::vector<std::string> opened;
    int lastOpenScope = 0;
    int lastOpenType = 0;

private:
    std::map<std::string, std::vector<NetResource>> children_;
    std::map<std::string, int> openErrors_;
    std::map<std::string, std::pair<int, size_t>> enumErrors_;
    int connectResult_ = kNetOk;
    int lastErrorResult_ = kNetOk, lastErrorCode_ = 0;
    std::string lastErrorText_, lastErrorProvider_;
};

}  // namespace kx
