// Many threads at once: the engine's lookups, the mail system's account walks and mail-name searches,
// the console's edits and the refresh worker. Run it under ThreadSanitizer (-DKESTRIX_TSAN=ON).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "directory/directory_services.h"
#include "directory/item_refresh.h"
#include "directory/item_store.h"
#include "support/fixtures.h"

namespace kx {
namespace {

using test::AddBelow;

// Each user gets every option bit (0x3FFF), mail enabled under its own name and two POP accounts.
std::unique_ptr<CMemberItem> UserWithMail(CItemStore& store, const std::string& name, const std::string& address,
                                          const std::string& host = "") {
    auto user = test::MakeUser(store, name, address, 0x3FFF, host);
    ExternMailBlock block{};
    block.mailEnabled = 1;
    SetFieldText(block.mailUser, name);
    SetFieldText(block.accounts[0].server, "pop.example.com");
    SetFieldText(block.accounts[0].user, name);
    SetFieldText(block.accounts[1].server, "pop.shared.org");
    SetFieldText(block.accounts[1].user, "team");
    user->MailList()->SetBlock(block);
    return user;
}

TEST(DirectoryConcurrency, LookupsWalksEditsAndRefreshTogether) {
    HeadlessDirectoryServices services;
    CItemStore store{&services};
    TreeNode lan = AddBelow(store, kNoNode, test::MakeGroup(store, "LAN", "10.0.0.0", "10.0.255.255"));
    AddBelow(store, lan, UserWithMail(store, "anna", "10.0.0.5"));
    AddBelow(store, lan, UserWithMail(store, "hosty", "", "hosty-pc"));

    std::atomic<uint32_t> resolveTo{0x0A000100};
    dir::HostResolver resolver = [&](const std::string&) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return resolveTo.fetch_add(1) % 2 ? 0x0A000101u : 0x0A000102u;
    };
    ItemRefresher refresher(store, resolver);
    std::atomic<bool> stop{false};
    std::atomic<int> lookupErrors{0}, walkErrors{0}, lookups{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!stop) {
                ClientInfo ci{};
                // anna must always be found with a mailbox id, whatever the other threads do to
                // the tree.
                if (store.LookupClientByAddressText("10.0.0.5", &ci) != 1 || std::string(ci.userName) != "anna" ||
                    ci.mail.accounts[0].mailbox <= 0)
                    ++lookupErrors;
                ClientInfo other{};
                uint32_t a = 0x0A000000u + uint32_t((t * 7919 + lookups.load()) % 0x10000);
                if (store.LookupClientByAddress(a, &other) != 1) ++lookupErrors;
                ++lookups;
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                std::set<int32_t> seen;
                MailAccountEntry e{};
                for (int r = store.FirstAccount(&e, nullptr); r == 0; r = store.NextAccount(&e, nullptr))
                    if (!seen.insert(e.mailbox).second) ++walkErrors;
                ExternMailBlock block{};
                // The upper-case name checks that the mail-name search ignores case.
                if (store.GetMailBlockByMailName("ANNA", &block) != 1) ++walkErrors;
            }
        });
    threads.emplace_back([&] {
        while (!stop) {
            refresher.Start();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // The console: add, change and delete users while everything above runs.
    for (int round = 0; round < 150; ++round) {
        // Names and addresses repeat every 20 rounds, so a name is added again after its earlier
        // copy was deleted.
        std::string name = "u" + std::to_string(round % 20);
        auto user = UserWithMail(store, name, "10.0.1." + std::to_string(round % 20 + 1));
        TreeNode node = AddBelow(store, lan, std::move(user));
        ASSERT_NE(node, kNoNode);
        CMemberItem* item = store.Tree().ItemOf(node);
        auto copy = store.NewItem(kUserType);
        copy->CopyFrom(*item);
        SetFieldText(copy->MutableBlock().comment, "changed " + std::to_string(round));
        int r = store.ApplyItemChanges(*copy, node, item);
        // Either success or kDirItemBusy is accepted while the other threads work on the store.
        EXPECT_TRUE(r == 0 || r == kDirItemBusy) << r;
        // Each round deletes what it added, so only the group, anna and hosty remain, which the
        // count of 3 checks.
        EXPECT_EQ(store.DeleteItemNode(node), 0);
    }
    stop = true;
    for (auto& th : threads) th.join();
    refresher.Stop();
    store.RunRefreshPass(nullptr);  // a last pass frees what waited

    EXPECT_EQ(lookupErrors.load(), 0);
    EXPECT_EQ(walkErrors.load(), 0);
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(store.PendingDeletions(), 0u);
    EXPECT_EQ(store.ItemCount(), 3);
    // Four slots stay in use, matching the two accounts each of anna and hosty.
    EXPECT_EQ(store.IdTable().FreeLinkNodes(), MailboxIdTable::kSlots - 4);
}

}  // namespace
}  // namespace kx
