/*
 * Serves a resource tree built in memory, one level per parent name, to code that walks a network.
 * Add and its helpers fill the levels. OpenEnum records each level asked for and returns either an
 * open error planted for that name or an enumeration over a copy of the level. The enumeration can
 * stop with a planted enumeration error. The connect calls and the error report return whatever
 * the test set.
 */
#include "platform/netwalk/fake_provider.h"

#include <algorithm>

namespace kx {

namespace {
// Copies its level at open time, so resources added later do not show in an enumeration that is
// already open.
class FakeEnumeration : public NetEnumeration {
public:
    FakeEnumeration(std::vector<NetResource> items, int failCode, size_t failAfter)
        : items_(std::move(items)), failCode_(failCode), failAfter_(failAfter) {}
    int Next(std::vector<NetResource>& out, size_t maxCount) override {
        out.clear();
        // With a planted error, only the first failAfter items are given. For example, 5 items
        // with failAfter 3 and maxCount 100 give batches of 2 and 1, then the error code. With
        // failAfter 0 the first call fails.
        size_t limit = failCode_ ? std::min(items_.size(), failAfter_) : items_.size();
        if (next_ >= limit) return failCode_ ? failCode_ : kNetNoMoreItems;
        // Two at a time at most, so the walker sees several batches.
        while (next_ < limit && out.size() < std::min<size_t>(maxCount, 2)) out.push_back(items_[next_++]);
        return kNetOk;
    }

private:
    std::vector<NetResource> items_;
    int failCode_;
    size_t failAfter_;
    size_t next_ = 0;
};
}  // namespace

NetResource& FakeNetProvider::Add(const std::string& parent, NetResource resource) {
    // operator[] creates the level on first use, so a parent name needs no declaring first.
    auto& level = children_[parent];
    level.push_back(std::move(resource));
    return level.back();
}

NetResource& FakeNetProvider::AddContainer(const std::string& parent, const std::string& name, int displayType) {
    NetResource r;
    r.displayType = displayType;
    r.usage = RESOURCEUSAGE_CONTAINER;
    r.remoteName = name;
    r.provider = "Fake Network";
    return Add(parent, r);
}

NetResource& FakeNetProvider::AddMachine(const std::string& parent, const std::string& name) {
    return AddContainer(parent, "\\\\" + name, RESOURCEDISPLAYTYPE_SERVER);
}

void FakeNetProvider::SetLastNetError(int result, int code, std::string description, std::string provider) {
    lastErrorResult_ = result;
    lastErrorCode_ = code;
    lastErrorText_ = std::move(description);
    lastErrorProvider_ = std::move(provider);
}

int FakeNetProvider::OpenEnum(int scope, int type, int, const NetResource* container,
                              std::unique_ptr<NetEnumeration>* out) {
    // A null container opens the top level, stored under the empty name.
    std::string name = container ? container->remoteName : "";
    // Recorded before any planted error is returned, so failed opens appear in opened too.
    opened.push_back(name);
    lastOpenScope = scope;
    lastOpenType = type;
    // An open error wins over an enumeration error planted for the same name.
    if (auto it = openErrors_.find(name); it != openErrors_.end()) return it->second;
    auto e = enumErrors_.find(name);
    int failCode = e == enumErrors_.end() ? 0 : e->second.first;
    size_t failAfter = e == enumErrors_.end() ? 0 : e->second.second;
    auto level = children_.find(name);
    *out = std::make_unique<FakeEnumeration>(level == children_.end() ? std::vector<NetResource>{} : level->second,
                                             failCode, failAfter);
    return kNetOk;
}

int FakeNetProvider::AddConnection(const NetResource&, const char*, const char*, int) { return connectResult_; }
int FakeNetProvider::CancelConnection(const char*, int, int) { return connectResult_; }

int FakeNetProvider::GetLastNetError(int* code, std::string* description, std::string* providerName) {
    // A planted failure result is returned without touching the output parameters.
    if (lastErrorResult_ != kNetOk) return lastErrorResult_;
    if (code) *code = lastErrorCode_;
    if (description) *description = lastErrorText_;
    if (providerName) *providerName = lastErrorProvider_;
    return kNetOk;
}

}  // namespace kx
