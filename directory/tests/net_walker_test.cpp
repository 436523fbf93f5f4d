// The network walker over a fake network.
#include <gtest/gtest.h>

#include "directory/net_walker.h"
#include "platform/netwalk/fake_provider.h"

namespace kx {
namespace {

// OnResource records each remote name; returning 0 stops the walk, which happens when the
// stopAt-th server entry is seen, so a stopAt of 0 never stops it.
class Recorder : public CNetWalker {
public:
    explicit Recorder(NetProvider* p, int stopAt = 0) : CNetWalker(p), stopAt_(stopAt) {}
    int OnResource(const NetResource& r) override {
        seen.push_back(r.remoteName);
        if (r.displayType == RESOURCEDISPLAYTYPE_SERVER && ++machines == stopAt_) return 0;
        return 1;
    }
    std::vector<std::string> seen;
    int machines = 0;

private:
    int stopAt_;
};

// Network: domain A {m1, m2, workgroup W {m3, m4}}, domain B {m5}; machines have shares below them.
FakeNetProvider Network() {
    FakeNetProvider net;
    net.AddContainer("", "A", RESOURCEDISPLAYTYPE_DOMAIN);
    net.AddMachine("A", "m1");
    net.AddMachine("A", "m2");
    net.AddContainer("A", "W", RESOURCEDISPLAYTYPE_DOMAIN);
    net.AddMachine("W", "m3");
    net.AddMachine("W", "m4");
    net.AddContainer("", "B", RESOURCEDISPLAYTYPE_DOMAIN);
    net.AddMachine("B", "m5");
    NetResource share;
    share.displayType = RESOURCEDISPLAYTYPE_SHARE;
    share.remoteName = "\\\\m1\\docs";
    // The share is listed under m1, but m1 is never opened, so the walk cannot reach it.
    net.Add("\\\\m1", share);
    return net;
}

// Containers are walked depth first, so W's machines come before B; net.opened shows that only the
// root and the domain containers are enumerated, never the machines.
TEST(NetWalker, VisitsEveryResourceButNotTheSharesOfMachines) {
    FakeNetProvider net = Network();
    Recorder walker(&net);
    EXPECT_EQ(walker.Walk(9), 1);
    EXPECT_EQ(walker.seen, (std::vector<std::string>{"A", "\\\\m1", "\\\\m2", "W", "\\\\m3", "\\\\m4", "B", "\\\\m5"}));
    EXPECT_EQ(net.opened, (std::vector<std::string>{"", "A", "W", "B"}));
    EXPECT_EQ(net.lastOpenScope, RESOURCE_GLOBALNET);
    EXPECT_EQ(net.lastOpenType, RESOURCETYPE_ANY);
}

// Returning 0 at m3 ends the walk from inside W, and Walk returns 0; B is never opened.
TEST(NetWalker, StoppingAtTheThirdMachineEndsTheWalkAtAnyDepth) {
    FakeNetProvider net = Network();
    Recorder walker(&net, 3);
    EXPECT_EQ(walker.Walk(0), 0);
    EXPECT_EQ(walker.seen.back(), "\\\\m3");
    EXPECT_EQ(net.opened, (std::vector<std::string>{"", "A", "W"}));
}

// Flag bits 0x2 and 0x4 pick the connected and remembered scopes, and 0x10 and 0x20 pick the disk
// and print types.
TEST(NetWalker, FlagsSelectScopeAndType) {
    FakeNetProvider net;
    Recorder walker(&net);
    walker.Walk(0x2 | 0x10);
    EXPECT_EQ(net.lastOpenScope, RESOURCE_CONNECTED);
    EXPECT_EQ(net.lastOpenType, RESOURCETYPE_DISK);
    walker.Walk(0x4 | 0x20);
    EXPECT_EQ(net.lastOpenScope, RESOURCE_REMEMBERED);
    EXPECT_EQ(net.lastOpenType, RESOURCETYPE_PRINT);
}

// W's enumeration fails after m3 is delivered, and Walk returns 0 without going on to B; this
// message keeps the system text's line end.
TEST(NetWalker, AnErrorInsideADomainEndsTheWholeWalkWithZero) {
    FakeNetProvider net = Network();
    net.FailEnum("W", 1231, 1);
    Recorder walker(&net);
    EXPECT_EQ(walker.Walk(0), 0);
    EXPECT_EQ(walker.seen.back(), "\\\\m3");
    EXPECT_EQ(walker.Message(), "WNetEnumResource failed; Result is 1231 (\"The network location cannot be reached.\r\n\")");
}

TEST(NetWalker, NoNetworkLeavesTheOpenErrorInTheBuffer) {
    FakeNetProvider net;
    net.FailOpen("", kNetNoNetwork);
    Recorder walker(&net);
    // The message starts out empty and is only filled in by a failure.
    EXPECT_EQ(walker.Message(), "");
    EXPECT_EQ(walker.Walk(0), 0);
    EXPECT_EQ(walker.Message(),
              "WNetOpenEnum failed; Result is 1222 (\"The network is not present or not started.\r\n\")");
}

// On kNetExtendedError the walker asks the provider for its last error and reports the provider
// name, code and description, with the description's trailing line end removed.
TEST(NetWalker, ExtendedErrorsComeFromTheProvider) {
    FakeNetProvider net;
    Recorder walker(&net);
    net.SetConnectResult(kNetExtendedError);
    net.SetLastNetError(kNetOk, 17, "Server refused\r\n", "Fake Network");
    NetResource share;
    EXPECT_EQ(walker.Connect(share, 0, "pw", "me"), 0);
    EXPECT_EQ(walker.Message(), "Fake Network failed with code 17 (\"Server refused\")");
    // A description without a line end loses nothing.
    net.SetLastNetError(kNetOk, 18, "ok", "Fake Network");
    EXPECT_EQ(walker.Disconnect("x", 0, 1), 0);
    EXPECT_EQ(walker.Message(), "Fake Network failed with code 18 (\"ok\")");
    // If the last-error query fails too, its own return code (6 here) is reported.
    net.SetLastNetError(6, 0, "", "");
    walker.Connect(share, 0, "", "");
    EXPECT_EQ(walker.Message(), "WNetGetLastError failed; error 6");
    net.SetConnectResult(kNetOk);
    // Connect returns 1 on success and 0 on failure.
    EXPECT_EQ(walker.Connect(share, 0, "", ""), 1);
}

}  // namespace
}  // namespace kx
