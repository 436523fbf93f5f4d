/*
 * Tests CollectMailboxIds over the fixed account array in ClientInfo. `used` counts entries from
 * the start up to the first entry whose user name is empty. `count` is in-out: it goes in as the
 * capacity of `ids` and comes out as the number of ids written. With a null array only `used` is
 * reported.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/client_info.h"
#include "mail/session/mail_accounts.h"

namespace kx::mail {
namespace {

// Fills consecutive entries from the front. Because `ClientInfo{}` is zeroed and strncpy copies at
// most size-1 bytes, each user name stays terminated. The list must not exceed the array's length.
ClientInfo WithAccounts(std::initializer_list<std::pair<const char*, int32_t>> accounts) {
    ClientInfo info{};
    int i = 0;
    for (const auto& [user, box] : accounts) {
        std::strncpy(info.mail.accounts[i].user, user, sizeof info.mail.accounts[i].user - 1);
        info.mail.accounts[i].mailbox = box;
        ++i;
    }
    return info;
}

TEST(SessionAccounts, CollectMailboxIdsCountsUsedEntriesUpToTheFirstEmptyOne) {
    // The empty user at index 2 ends the count, so "d" at index 3 is never counted and `used` is
    // 2.
    ClientInfo info = WithAccounts({{"a", 11}, {"b", 12}, {"", 13}, {"d", 14}});
    unsigned count = 0, used = 0;
    EXPECT_TRUE(CollectMailboxIds(&info, &count, &used, nullptr));
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(count, 0u);

    uint32_t ids[2] = {0, 0};
    // With room for two ids, both used entries' mailboxes are copied in order.
    count = 2;
    EXPECT_TRUE(CollectMailboxIds(&info, &count, &used, ids));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 11u);
    EXPECT_EQ(ids[1], 12u);

    uint32_t one[1] = {0};
    count = 1;  // a smaller array takes only what fits
    CollectMailboxIds(&info, &count, &used, one);
    EXPECT_EQ(count, 1u);
    // Even when only one id fits, `used` still reports both used entries.
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(one[0], 11u);
}

// Every entry is filled, with user names that are not terminated. The expected `used` of 10 is the
// full array length.
TEST(SessionAccounts, AFullBlockHasTenAccountsAndNoMore) {
    ClientInfo info{};
    for (auto& e : info.mail.accounts) {
        std::memset(e.user, 'u', sizeof e.user);  // not even terminated
        e.mailbox = 5;
    }
    unsigned count = 0, used = 0;
    CollectMailboxIds(&info, &count, &used, nullptr);
    EXPECT_EQ(used, 10u);
}

}  // namespace
}  // namespace kx::mail
