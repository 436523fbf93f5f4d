// Client lookups: which item owns an address, and what the engine is told about it.
#include <gtest/gtest.h>

#include <cstring>

#include "directory/directory_services.h"
#include "directory/item_store.h"
#include "support/fixtures.h"

namespace kx {
namespace {

using test::AddBelow;
using test::MakeCorporate;
using test::MakeGroup;
using test::MakeUser;

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        TreeNode office = AddBelow(store, kNoNode, MakeCorporate(store, "Office", 0x1));
        TreeNode lan = AddBelow(store, office, MakeGroup(store, "LAN", "10.0.0.0", "10.0.255.255", 0x2));
        TreeNode sales = AddBelow(store, lan, MakeGroup(store, "Sales", "10.0.1.0", "10.0.1.255", 0x4));
        AddBelow(store, sales, MakeUser(store, "anna", "10.0.1.20", 0x18, "anna-pc"));
        CMemberItem* carl = store.Tree().ItemOf(AddBelow(store, sales, MakeUser(store, "carl", "10.0.1.30", 0x20)));
        carl->SetActive(0);
        AddBelow(store, lan, MakeGroup(store, "Lab", "10.0.0.0", "10.0.0.127", 0x40));
        TreeNode noRange = AddBelow(store, lan, MakeGroup(store, "NoRange", "", "", 0x80));
        AddBelow(store, noRange, MakeUser(store, "bob", "10.0.5.5", 0x100));
        AddBelow(store, office, MakeGroup(store, "Outsiders", "0.0.0.0", "0.0.0.0", 0x200));
    }

    std::string Owner(const std::string& address) {
        ClientInfo ci;
        std::memset(&ci, 0, sizeof ci);
        if (!store.LookupClientByAddressText(address.c_str(), &ci)) return "-";
        return ci.name;
    }

    HeadlessDirectoryServices services;
    CItemStore store{&services};
};

TEST_F(LookupTest, AddressesFindTheirInnermostOwner) {
    struct Case {
        const char* address;
        const char* owner;
    } cases[] = {
        {"10.0.1.20", "anna-pc"},       // a user beats the group range holding it (name = host name)
        {"10.0.1.21", "Sales"},         // innermost range
        {"10.0.0.5", "Lab"},            // equal starts: the deeper range answers
        {"10.0.0.200", "LAN"},          // the deeper range ends below: its ranged parent answers
        {"10.0.2.1", "LAN"},            // the greatest start below ends below: climb to the ancestor
        {"10.0.5.5", "bob"},            // a user below a group without range
        {"10.0.5.6", "LAN"},            // a group without range never answers itself
        {"10.0.1.30", "Sales"},         // an inactive user is never found; its range answers
        {"0.0.0.0", "Outsiders"},       // the outsiders' entry
        {"9.255.255.255", "-"},         // inside no range: nobody
        {"11.0.0.1", "-"},              // above every range
        {"10.0.1", "-"},                // not a dotted address
        {"10.0.1.256", "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(Owner(c.address), c.owner) << c.address;
}

TEST_F(LookupTest, AddressBelowEveryRangeLeavesTheRecordUntouched) {
    CItemStore other{&services};
    AddBelow(other, kNoNode, MakeGroup(other, "Net", "192.168.1.0", "192.168.1.255"));
    ClientInfo ci;
    std::memset(&ci, 0xAB, sizeof ci);
    EXPECT_EQ(other.LookupClientByAddress(0xC0A80000, &ci), 0);
    ClientInfo pattern;
    std::memset(&pattern, 0xAB, sizeof pattern);
    EXPECT_EQ(std::memcmp(&ci, &pattern, sizeof ci), 0);
    EXPECT_EQ(other.LookupClientByAddress(0xC0A80105, &ci), 1);
    EXPECT_STREQ(ci.name, "Net");
    EXPECT_STREQ(ci.addressText, "192.168.1.5");
}

TEST_F(LookupTest, ClientRecordOfAUserCarriesTextsRightsAndMailboxIds) {
    ClientInfo ci{};
    ASSERT_EQ(store.LookupClientByAddressText("10.0.1.20", &ci), 1);
    EXPECT_STREQ(ci.name, "anna-pc");
    EXPECT_STREQ(ci.userName, "anna");
    EXPECT_STREQ(ci.addressText, "10.0.1.20");
    EXPECT_EQ(ci.found, 1);
    EXPECT_EQ(ci.rights, 0x14);  // option bits 3 and 4: pop3 and smtp
    EXPECT_EQ(ci.extraRights, 0x14);
}

TEST_F(LookupTest, OptionSetNotInForceGrantsNothing) {
    auto item = MakeUser(store, "dora", "10.0.1.40", 0x3FFF);
    int32_t pair[2] = {0x3FFF, 0};
    item->SetExtraOptions(pair);
    AddBelow(store, test::FindNode(store, "Sales"), std::move(item));
    ClientInfo ci{};
    ASSERT_EQ(store.LookupClientByAddressText("10.0.1.40", &ci), 1);
    EXPECT_EQ(ci.rights, 0x4DDFF);
    EXPECT_EQ(ci.extraRights, 0);
}

TEST(RightsMap, OptionBitsMapToProtocolRows) {
    EXPECT_EQ(MapOptionsToRights(0x8 | 0x10), 0x14);
    EXPECT_EQ(MapOptionsToRights(0x3FFF), 0x4DDFF);
    EXPECT_EQ(MapOptionsToRights(0x1), 0x4001);
    EXPECT_EQ(MapOptionsToRights(0x40), 0x80);
    EXPECT_EQ(MapOptionsToRights(0xC000), 0);  // bits above 13 grant nothing
}

TEST(LookupMail, AccountsCarryMailboxIdsNotSlots) {
    HeadlessDirectoryServices services;
    CItemStore store{&services};
    TreeNode top = AddBelow(store, kNoNode, MakeGroup(store, "All", "10.0.0.0", "10.0.0.255"));
    // A first user takes mailbox slots 0 and 1 (ids 1, 2) and is then deleted: its slots are freed.
    auto first = MakeUser(store, "old", "10.0.0.9");
    ExternMailBlock block{};
    block.mailEnabled = 1;
    SetFieldText(block.mailUser, "old");
    SetFieldText(block.accounts[0].server, "pop.a.example");
    SetFieldText(block.accounts[0].user, "x");
    SetFieldText(block.accounts[1].server, "pop.b.example");
    SetFieldText(block.accounts[1].user, "y");
    first->MailList()->SetBlock(block);
    TreeNode firstNode = AddBelow(store, top, std::move(first));
    store.DeleteItemNode(firstNode);

    auto user = MakeUser(store, "eve", "10.0.0.7");
    ExternMailBlock mine{};
    mine.mailEnabled = 1;
    SetFieldText(mine.mailUser, "eve");
    for (int k = 0; k < 3; ++k) {
        SetFieldText(mine.accounts[k].server, "mail" + std::to_string(k) + ".example.com");
        SetFieldText(mine.accounts[k].user, "eve" + std::to_string(k));
    }
    user->MailList()->SetBlock(mine);
    AddBelow(store, top, std::move(user));
    ClientInfo ci{};
    ASSERT_EQ(store.LookupClientByAddressText("10.0.0.7", &ci), 1);
    EXPECT_EQ(ci.mail.mailEnabled, 1);
    EXPECT_STREQ(ci.mail.accounts[0].owner, "eve0@example.com");
    // Freed slots are given out again with new ids: slot 0 id 3, slot 1 id 4, slot 2 id 5.
    EXPECT_EQ(ci.mail.accounts[0].mailbox, 3);
    EXPECT_EQ(ci.mail.accounts[1].mailbox, 4);
    EXPECT_EQ(ci.mail.accounts[2].mailbox, 5);
    EXPECT_EQ(ci.mail.accounts[3].user[0], '\0');
}

}  // namespace
}  // namespace kx
