// The editing rules: each refusal with its code, and the deletions that wait for the refresh pass.
#include <gtest/gtest.h>

#include "directory/directory_services.h"
#include "directory/item_store.h"
#include "support/fixtures.h"

namespace kx {
namespace {

using test::AddBelow;
using test::FindNode;
using test::MakeCorporate;
using test::MakeGroup;
using test::MakeUser;

class EditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        office = AddBelow(store, kNoNode, MakeCorporate(store, "Office"));
        lan = AddBelow(store, office, MakeGroup(store, "LAN", "10.0.0.0", "10.0.255.255"));
        sales = AddBelow(store, lan, MakeGroup(store, "Sales", "10.0.1.0", "10.0.1.255"));
        anna = AddBelow(store, sales, MakeUser(store, "anna", "10.0.1.20"));
    }
    int Add(TreeNode parent, std::unique_ptr<CMemberItem> item, int mode = 1) {
        store.Tree().Select(parent);
        store.SetCurrentItem(parent);
        // Mode 1 is the ordinary add. Mode 3 takes a duplicate user without its address, as shown
        // below.
        return store.AddItem(item, mode);
    }
    // Changes the item at node to the values the console edited on a copy.
    int Change(TreeNode node, const std::function<void(CMemberItem&)>& edit) {
        CMemberItem* item = store.Tree().ItemOf(node);
        auto copy = store.NewItem(item->GetType());
        copy->CopyFrom(*item);
        edit(*copy);
        return store.ApplyItemChanges(*copy, node, item);
    }

    HeadlessDirectoryServices services;
    CItemStore store{&services};
    TreeNode office{}, lan{}, sales{}, anna{};
};

TEST_F(EditingTest, AdditionsAreCheckedWithTheirCodes) {
    struct Case {
        const char* what;
        std::function<int()> run;
        int expected;
    } cases[] = {
        {"second user with the same address", [&] { return Add(sales, MakeUser(store, "bob", "10.0.1.20")); }, kDirAddressInUse},
        {"address not dotted", [&] { return Add(sales, MakeUser(store, "bob", "10.0.1")); }, kDirBadAddress},
        {"nested range", [&] { return Add(lan, MakeGroup(store, "Lab", "10.0.0.0", "10.0.0.255")); }, 0},
        {"range crossing the parent's", [&] { return Add(lan, MakeGroup(store, "Wide", "10.0.0.0", "10.1.0.0")); }, kDirRangeMisfit},
        {"range crossing a sibling's", [&] { return Add(lan, MakeGroup(store, "Cross", "10.0.1.128", "10.0.2.10")); }, kDirRangeMisfit},
        {"range around a sibling's", [&] { return Add(lan, MakeGroup(store, "Around", "10.0.1.0", "10.0.3.255")); }, kDirRangeMisfit},
        {"user outside the parent's range", [&] { return Add(sales, MakeUser(store, "far", "10.0.7.7")); }, kDirRangeMisfit},
        {"sibling name in another case", [&] { return Add(lan, MakeGroup(store, "sALES")); }, kDirNameInUse},
        {"user given by host name", [&] { return Add(sales, MakeUser(store, "host", "", 0x3FFF, "host-pc")); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST_F(EditingTest, ModeThreeTakesADuplicateUserWithoutItsAddress) {
    auto twin = MakeUser(store, "twin", "10.0.1.20");
    CMemberItem* raw = twin.get();
    EXPECT_EQ(Add(sales, std::move(twin), 3), 0);
    EXPECT_EQ(raw->GetAddressText(), "");
    ClientInfo ci{};
    ASSERT_EQ(store.LookupClientByAddressText("10.0.1.20", &ci), 1);
    EXPECT_STREQ(ci.userName, "anna");
    EXPECT_EQ(Add(sales, MakeUser(store, "again", "10.0.1.20"), 1), kDirAddressInUse);
}

TEST_F(EditingTest, ThreeHundredAndFirstItemIsRefusedWithItsMessage) {
    for (int i = 0; i < 296; ++i) {
        std::string address = "10.0." + std::to_string(2 + i / 250) + "." + std::to_string(i % 250);
        auto user = MakeUser(store, "u" + std::to_string(i), address);
        ASSERT_EQ(Add(lan, std::move(user)), 0) << i;
    }
    EXPECT_EQ(store.ItemCount(), 300);
    auto extra = MakeUser(store, "extra", "10.0.9.9");
    EXPECT_EQ(Add(lan, std::move(extra)), kDirTooManyItems);
    // The refusal also shows a message box.
    EXPECT_EQ(services.Boxes().back(), "Too many User");
    // The refused user never reaches the tree.
    EXPECT_EQ(store.Tree().Count(), 300u);
}

TEST_F(EditingTest, ItemAddedBelowAUserGoesBelowTheTopNode) {
    // A user cannot hold children, so an item added while anna is selected goes straight below
    // Office, the top node. It takes depth 1 and Office's slot as its parent index.
    ASSERT_EQ(Add(anna, MakeGroup(store, "Odd")), 0);
    TreeNode odd = FindNode(store, "Odd");
    EXPECT_EQ(store.Tree().Parent(odd), office);
    EXPECT_EQ(store.Tree().ItemOf(odd)->Depth(), 1);
    EXPECT_EQ(store.Tree().ItemOf(odd)->ParentIndex(), store.Tree().ItemOf(office)->SlotIndex());
    // A user parent gives kDirParentIsUser, a node the tree does not know gives kDirBadParent, and
    // a group gives 0.
    EXPECT_EQ(store.CheckParentNode(anna), kDirParentIsUser);
    EXPECT_EQ(store.CheckParentNode(lan), 0);
    EXPECT_EQ(store.CheckParentNode(987654), kDirBadParent);
}

TEST_F(EditingTest, ChangesAreCheckedWithTheirCodes) {
    AddBelow(store, sales, MakeUser(store, "bob", "10.0.1.21"));
    AddBelow(store, lan, MakeGroup(store, "Lab", "10.0.2.0", "10.0.2.255"));
    // Builds an edit that rewrites a group's range through its form, the same path a console edit
    // takes.
    auto setRange = [](const char* low, const char* high) {
        return [=](CMemberItem& g) {
            GroupForm f;
            static_cast<CGroupItem&>(g).GetForm(f);
            SetFieldText(f.low, low);
            SetFieldText(f.high, high);
            static_cast<CGroupItem&>(g).SetFromForm(f);
        };
    };
    auto setAddress = [](const char* address) {
        return [=](CMemberItem& u) {
            UserForm f;
            static_cast<CUserItem&>(u).GetForm(f);
            SetFieldText(f.address, address);
            static_cast<CUserItem&>(u).SetFromForm(f);
        };
    };
    // Taking bob's address, an octet of 300, or an address outside Sales each give their own code.
    // anna's own address passes, because her own item is not counted as a clash.
    EXPECT_EQ(Change(anna, setAddress("10.0.1.21")), kDirAddressInUse);
    EXPECT_EQ(Change(anna, setAddress("10.0.1.300")), kDirBadAddress);
    EXPECT_EQ(Change(anna, setAddress("10.0.2.5")), kDirRangeMisfit);
    EXPECT_EQ(Change(anna, setAddress("10.0.1.20")), 0);  // keeping its own address
    EXPECT_EQ(Change(sales, setRange("10.0.1.64", "10.0.1.255")), kDirChildRangeMisfit);
    EXPECT_EQ(Change(sales, setRange("10.0.1.0", "10.0.2.10")), kDirRangeMisfit);
    EXPECT_EQ(Change(sales, setRange("10.0.1.0", "10.0.1.127")), 0);
    // Names compare without case, so LAB clashes with the sibling Lab, while SALES, a new case of
    // the item's own name, is accepted and shows in the node text.
    EXPECT_EQ(Change(sales, [](CMemberItem& g) { SetFieldText(g.MutableBlock().name, "LAB"); }), kDirNameInUse);
    EXPECT_EQ(Change(sales, [](CMemberItem& g) { SetFieldText(g.MutableBlock().name, "SALES"); }), 0);
    EXPECT_EQ(store.Tree().Text(sales), " SALES");
    // Only a corporate entry may take a group's values.
    auto group = MakeGroup(store, "Office");
    EXPECT_EQ(store.ApplyItemChanges(*group, office, store.Tree().ItemOf(office)), 0);
    TreeNode lab = FindNode(store, "Lab");
    auto asCorporate = MakeCorporate(store, "Lab");
    // A group can take neither a corporate entry's values nor a user's. Both give kDirTypeChange.
    EXPECT_EQ(store.ApplyItemChanges(*asCorporate, lab, store.Tree().ItemOf(lab)), kDirTypeChange);
    auto user = MakeUser(store, "Lab2", "10.0.2.5");
    EXPECT_EQ(store.ApplyItemChanges(*user, lab, store.Tree().ItemOf(lab)), kDirTypeChange);
}

TEST_F(EditingTest, CopyBetweenKindsIsRefused) {
    auto group = MakeGroup(store, "G");
    auto corporate = MakeCorporate(store, "C");
    auto user = MakeUser(store, "u", "10.0.0.1");
    // Group values go into a corporate item, name included. A copy between user and group is
    // refused in either direction and leaves the target's name as it was.
    EXPECT_EQ(corporate->CopyFrom(*group), 0);
    EXPECT_EQ(corporate->GetName(), "G");
    EXPECT_EQ(user->CopyFrom(*group), kDirIncompatibleCopy);
    EXPECT_EQ(group->CopyFrom(*user), kDirIncompatibleCopy);
    EXPECT_EQ(user->GetName(), "u");
}

TEST_F(EditingTest, DeactivatingAGroupDisablesItsSubtree) {
    EXPECT_TRUE(store.Tree().ItemOf(anna)->IsUsable());
    // Deactivating Sales makes anna unusable and switches her node to the image for an unusable
    // user. Lookups of her address then fall through to LAN.
    EXPECT_EQ(Change(sales, [](CMemberItem& g) { g.SetActive(0); }), 0);
    EXPECT_FALSE(store.Tree().ItemOf(anna)->IsUsable());
    EXPECT_EQ(store.Tree().Image(anna), kUserType + 6);
    ClientInfo ci{};
    EXPECT_EQ(store.LookupClientByAddressText("10.0.1.20", &ci), 1);
    EXPECT_STREQ(ci.name, "LAN");  // neither the user nor its inactive group answer
    EXPECT_EQ(Change(sales, [](CMemberItem& g) { g.SetActive(1); }), 0);
    EXPECT_TRUE(store.Tree().ItemOf(anna)->IsUsable());
}

TEST_F(EditingTest, ChangedOptionsFlowToFollowersOnly) {
    TreeNode follower = AddBelow(store, sales, MakeUser(store, "bob", "10.0.1.21"));
    TreeNode own = AddBelow(store, sales, MakeUser(store, "carl", "10.0.1.22"));
    store.Tree().ItemOf(own)->SetInheritsSettings(0);
    // bob follows Sales' settings and carl keeps his own. After the change Sales has settings of
    // its own, bob takes the new flags, and the change marks are cleared once the change is
    // applied.
    EXPECT_EQ(Change(sales, [](CMemberItem& g) { g.Options().flags = 0x1; }), 0);
    EXPECT_EQ(store.Tree().ItemOf(sales)->InheritsSettings(), 0);  // settings of its own now
    EXPECT_EQ(store.Tree().ItemOf(follower)->Options().flags, 0x1);
    EXPECT_EQ(store.Tree().ItemOf(own)->Options().flags, 0x3FFF);  // asked, and the headless answer skips
    EXPECT_EQ(store.Tree().ItemOf(sales)->AnyOptionsChanged(), 0);
}

TEST_F(EditingTest, DeletingABusyItemFreesItOnlyAfterThePass) {
    CMemberItem* item = store.Tree().ItemOf(anna);
    item->SetBusy(true);  // as the refresh pass marks it
    // A busy item refuses changes with kDirItemBusy. Deleting its parent Sales still succeeds and
    // takes every node out of the tree at once, but anna stays on the pending list.
    EXPECT_EQ(Change(anna, [](CMemberItem&) {}), kDirItemBusy);
    EXPECT_EQ(store.DeleteItemNode(sales), 0);
    EXPECT_EQ(FindNode(store, "anna"), kNoNode);
    EXPECT_EQ(store.PendingDeletions(), 1u);
    ClientInfo ci{};
    EXPECT_EQ(store.LookupClientByAddressText("10.0.1.20", &ci), 1);
    EXPECT_STREQ(ci.name, "LAN");
    item->SetBusy(false);
    // Once busy is cleared, one refresh pass frees anna, and the resolver returns kNoAddress for
    // any host name. Only Office and LAN remain.
    store.RunRefreshPass([](const std::string&) { return dir::kNoAddress; });
    EXPECT_EQ(store.PendingDeletions(), 0u);
    EXPECT_EQ(store.ItemCount(), 2);
}

TEST_F(EditingTest, ManyBusyDeletionsAllWait) {
    std::vector<CMemberItem*> busy;
    for (int i = 0; i < 8; ++i) {
        TreeNode n = AddBelow(store, sales, MakeUser(store, "b" + std::to_string(i), "10.0.1." + std::to_string(100 + i)));
        busy.push_back(store.Tree().ItemOf(n));
        busy.back()->SetBusy(true);
        EXPECT_EQ(store.DeleteItemNode(n), 0);
    }
    EXPECT_EQ(store.PendingDeletions(), 8u);
    for (CMemberItem* b : busy) b->SetBusy(false);
    // With busy cleared, one pass without a resolver frees all eight.
    store.RunRefreshPass(nullptr);
    EXPECT_EQ(store.PendingDeletions(), 0u);
}

TEST_F(EditingTest, DeletedUserNoLongerHoldsItsAddress) {
    EXPECT_EQ(store.DeleteItemNode(anna), 0);
    EXPECT_EQ(Add(sales, MakeUser(store, "newcomer", "10.0.1.20")), 0);
    EXPECT_EQ(store.HostNameInUse(""), 0);
}

}  // namespace
}  // namespace kx
