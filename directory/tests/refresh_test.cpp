// The refresh pass: host names resolved without the store lock, deletions parked until it ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "directory/directory_services.h"
#include "directory/item_refresh.h"
#include "directory/item_store.h"
#include "support/fixtures.h"

namespace kx {
namespace {

using test::AddBelow;

// A name service whose answers the test sets, and which can hold a lookup until released.
class FakeNames {
public:
    // A later Set for the same host replaces the earlier answer.
    void Set(const std::string& host, uint32_t a) {
        std::lock_guard lock(mu_);
        answers_[host] = a;
    }
    void Hold() {
        std::lock_guard lock(mu_);
        hold_ = true;
    }
    // The flag is cleared under the lock, and all waiters are woken after it is released. Each
    // held lookup then rechecks hold_ and proceeds.
    void Release() {
        {
            std::lock_guard lock(mu_);
            hold_ = false;
        }
        cv_.notify_all();
    }
    void WaitUntilHeld() {
        std::unique_lock lock(mu_);
        // Returns once a lookup has entered the resolver. Call it after Hold, so that the lookup
        // stays counted in waiting_ until Release.
        cv_.wait(lock, [&] { return waiting_ > 0; });
    }
    dir::HostResolver Resolver() {
        // The lambda captures this, so the FakeNames must outlive every use of the resolver. Each
        // call counts itself in waiting_ and wakes WaitUntilHeld. It then blocks while hold_ is
        // set. A host without an answer yields kNoAddress.
        return [this](const std::string& host) {
            std::unique_lock lock(mu_);
            ++waiting_;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !hold_; });
            --waiting_;
            auto it = answers_.find(host);
            return it == answers_.end() ? dir::kNoAddress : it->second;
        };
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, uint32_t> answers_;
    bool hold_ = false;
    int waiting_ = 0;
};

class RefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        top = AddBelow(store, kNoNode, test::MakeGroup(store, "LAN", "10.0.0.0", "10.0.0.255"));
        bob = AddBelow(store, top, test::MakeUser(store, "bob", "", 0x3FFF, "bob-pc"));
    }
    // Returns "-" when no client matches the address. Otherwise it gives the user name, or the
    // item name when that is empty, so addresses that only the group covers read "LAN@…".
    std::string Owner(const char* address) {
        ClientInfo ci{};
        if (!store.LookupClientByAddressText(address, &ci)) return "-";
        return std::string(ci.userName[0] ? ci.userName : ci.name) + "@" + ci.addressText;
    }

    HeadlessDirectoryServices services;
    CItemStore store{&services};
    FakeNames names;
    TreeNode top{}, bob{};
};

// Each pass must bring bob's address up to date and record exactly one refresh-done command. An
// address bob has left must fall back to the group that covers it.
TEST_F(RefreshTest, ResolvedHostNamesAnswerAfterThePass) {
    EXPECT_EQ(store.Tree().ItemOf(bob)->GetAddressText(), "255.255.255.255");
    names.Set("bob-pc", 0x0A000008);
    store.RunRefreshPass(names.Resolver());
    EXPECT_EQ(Owner("10.0.0.8"), "bob@10.0.0.8");
    EXPECT_EQ(services.Commands(), std::vector<int>{kCmdItemRefreshDone});

    names.Set("bob-pc", 0x0A000009);
    store.RunRefreshPass(names.Resolver());
    EXPECT_EQ(Owner("10.0.0.9"), "bob@10.0.0.9");
    EXPECT_EQ(Owner("10.0.0.8"), "LAN@10.0.0.8");

    // A host that no longer resolves keeps its last address.
    names.Set("bob-pc", dir::kNoAddress);
    store.RunRefreshPass(names.Resolver());
    EXPECT_EQ(Owner("10.0.0.9"), "bob@10.0.0.9");
}

// While the resolver is held, the store lock must be free. A second Start and edits of the item
// must be refused. A deletion must take bob out of the tree at once but stay parked until the pass
// ends. Once the pass is over, the address resolved for the deleted bob must not be kept.
TEST_F(RefreshTest, LookupsAndDeletionsGoOnDuringALookup) {
    names.Set("bob-pc", 0x0A000008);
    names.Hold();
    ItemRefresher refresher(store, names.Resolver());
    ASSERT_TRUE(refresher.Start());
    names.WaitUntilHeld();
    EXPECT_FALSE(refresher.Start());  // one pass at a time
    EXPECT_EQ(Owner("10.0.0.3"), "LAN@10.0.0.3");  // the store lock is free meanwhile
    CMemberItem* item = store.Tree().ItemOf(bob);
    auto copy = store.NewItem(kUserType);
    copy->CopyFrom(*item);
    EXPECT_EQ(store.ApplyItemChanges(*copy, bob, item), kDirItemBusy);
    EXPECT_EQ(store.DeleteItemNode(bob), 0);
    EXPECT_EQ(store.PendingDeletions(), 1u);
    EXPECT_EQ(test::FindNode(store, "bob"), kNoNode);
    names.Release();
    refresher.Wait();
    EXPECT_EQ(store.PendingDeletions(), 0u);
    EXPECT_EQ(Owner("10.0.0.8"), "LAN@10.0.0.8");
    EXPECT_TRUE(refresher.Start());
    refresher.Wait();
}

TEST_F(RefreshTest, StoppingJoinsARunningPass) {
    names.Hold();
    auto refresher = std::make_unique<ItemRefresher>(store, names.Resolver());
    ASSERT_TRUE(refresher->Start());
    names.WaitUntilHeld();
    // Stop blocks until the pass ends, so the release has to come from another thread.
    std::thread release([&] { names.Release(); });
    refresher->Stop();  // waits for the pass; no pass starts afterwards
    EXPECT_FALSE(store.RefreshRunning());
    EXPECT_FALSE(refresher->Start());
    release.join();
}

}  // namespace
}  // namespace kx
