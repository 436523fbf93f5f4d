/*
 * Checks the LAN provider against a neighbour table written to a temporary file and a fixed
 * reverse-lookup function. The tests cover parsing of the table and its merge with named range
 * hosts in address order. They also cover the three levels of the tree, the cap on scanning large
 * ranges, and message texts. Each test gets a fresh file in SetUp, which TearDown removes.
 */
#include "platform/netwalk/lan_provider.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace kx {
namespace {

class LanProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkstemp replaces the XXXXXX with a unique suffix and creates the file.
        char tmpl[] = "/tmp/arpXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        std::ofstream(path) << "IP address       HW type     Flags       HW address            Mask     Device\n"
                               "192.168.1.20     0x1         0x2         00:11:22:33:44:55     *        eth0\n"
                               "192.168.1.7      0x1         0x2         00:11:22:33:44:56     *        eth0\n"
                               "192.168.1.99     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                               "garbage line\n"
                               "10.9.9.9         0x1         0x6         00:11:22:33:44:57     *        eth1\n";
    }
    void TearDown() override { unlink(path.c_str()); }

    // Only two addresses have names; every other lookup returns nothing.
    static std::optional<std::string> Names(uint32_t a) {
        switch (a) {
        case 0xC0A80114: return "anna-pc.office.lan";  // 192.168.1.20
        case 0xC0A80121: return "printer";             // 192.168.1.33
        default: return std::nullopt;
        }
    }
    std::vector<std::string> Remote(const std::vector<NetResource>& v) {
        std::vector<std::string> out;
        for (auto& r : v) out.push_back(r.remoteName);
        return out;
    }
    std::string path;
};

TEST_F(LanProviderTest, NeighboursAndNamedRangeHostsInAddressOrder) {
    // Neighbours keep the file's row order.
    EXPECT_EQ(LanNetProvider::ReadNeighbours(path), (std::vector<uint32_t>{0xC0A80114, 0xC0A80107, 0x0A090909}));
    LanNetProvider lan({{0xC0A80100, 0xC0A801FF}}, path, Names);
    std::vector<NetResource> machines = lan.Machines();
    // Sorted by address. The unnamed neighbour .7 appears dotted, .20 appears by its name, and .33
    // appears only because it is a named host inside the range.
    EXPECT_EQ(Remote(machines), (std::vector<std::string>{"\\\\10.9.9.9", "\\\\192.168.1.7",
                                                           "\\\\anna-pc.office.lan", "\\\\printer"}));
    for (auto& m : machines) {
        EXPECT_EQ(m.displayType, RESOURCEDISPLAYTYPE_SERVER);
        EXPECT_EQ(m.usage, RESOURCEUSAGE_CONTAINER);
    }
    // The named host still carries its dotted address in comment.
    EXPECT_EQ(machines[2].comment, "192.168.1.20");
}

TEST_F(LanProviderTest, LevelsOfTheNetwork) {
    LanNetProvider lan({}, path, Names);
    std::unique_ptr<NetEnumeration> top;
    ASSERT_EQ(lan.OpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &top), kNetOk);
    std::vector<NetResource> got;
    ASSERT_EQ(top->Next(got, 100), kNetOk);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].displayType, RESOURCEDISPLAYTYPE_DOMAIN);
    EXPECT_EQ(top->Next(got, 100), kNetNoMoreItems);

    std::unique_ptr<NetEnumeration> group;
    ASSERT_EQ(lan.OpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &got[0], &group), kNetOk);
    std::vector<NetResource> machines;
    ASSERT_EQ(group->Next(machines, 100), kNetOk);
    // No ranges, so just the three complete neighbours.
    EXPECT_EQ(machines.size(), 3u);

    std::unique_ptr<NetEnumeration> none;
    // A machine has no level of its own.
    EXPECT_EQ(lan.OpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &machines[0], &none), kNetBadNetPath);
    ASSERT_EQ(lan.OpenEnum(RESOURCE_CONNECTED, RESOURCETYPE_ANY, 0, nullptr, &none), kNetOk);
    EXPECT_EQ(none->Next(machines, 100), kNetNoMoreItems);
    EXPECT_EQ(lan.AddConnection(machines[0], "", "", 0), kNetNotSupported);
}

TEST_F(LanProviderTest, HugeRangesAreScannedOnlySoFar) {
    int lookups = 0;
    // A range of 2^24 addresses with a missing table: there are no neighbours, and every lookup
    // fails.
    LanNetProvider lan({{0x0A000000, 0x0AFFFFFF}}, "/nonexistent/arp", [&](uint32_t) {
        ++lookups;
        return std::optional<std::string>();
    });
    EXPECT_TRUE(lan.Machines().empty());
    // At most kMaxRangeHosts lookups, minus the skipped .0 and .255 addresses.
    EXPECT_LE(lookups, int(LanNetProvider::kMaxRangeHosts));
}

TEST(SystemMessage, KnownAndUnknownCodes) {
    EXPECT_EQ(SystemMessageText(1222), "The network is not present or not started.\r\n");
    EXPECT_EQ(SystemMessageText(4242), "Unknown error 4242.\r\n");
}

}  // namespace
}  // namespace kx
