// The mailbox id table: shared slots, ids never reused, the account walk and the mailbox clean.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "directory/directory_services.h"
#include "directory/extern_mail_list.h"
#include "directory/item_store.h"
#include "directory/mailbox_id_table.h"
#include "support/fixtures.h"

namespace kx {
namespace {

MailAccountEntry Entry(const std::string& server, const std::string& user) {
    MailAccountEntry e{};
    SetFieldText(e.server, server);
    SetFieldText(e.user, user);
    return e;
}

// Each case traces how the owner name is built: the server is lower-cased and only its last two
// dot labels follow the user after an "@"; a server with no dot is appended with no "@"
// ("annlocalhost"), and an empty server leaves just the user.
TEST(OwnerName, LastTwoLabelsOfTheLowerCasedServer) {
    struct Case {
        const char* server;
        const char* user;
        const char* owner;
    } cases[] = {
        {"POP.Mail.Example.COM", "ann", "ann@example.com"},
        {"mail.example.com", "ann", "ann@example.com"},
        {"example.com", "ann", "ann@example.com"},
        {"localhost", "ann", "annlocalhost"},
        {"", "ann", "ann"},
    };
    // Streaming the server into the expectation names the failing case in the test output.
    for (const Case& c : cases) EXPECT_EQ(MailboxIdTable::OwnerName(Entry(c.server, c.user)), c.owner) << c.server;
    // 55 letters plus "@example.org" (12 characters) make 67, so this expects OwnerName to cut its
    // result to the first 60 characters.
    std::string longUser(55, 'u');
    EXPECT_EQ(MailboxIdTable::OwnerName(Entry("a.b.example.org", longUser)), (longUser + "@example.org").substr(0, 60));
}

TEST(MailboxIdTable, SameOwnerSharesASlotAndFreedSlotsGetNewIds) {
    MailboxIdTable table;
    MailAccountEntry a = Entry("pop1.example.com", "ann"), b = Entry("pop2.example.com", "ann"),
                     c = Entry("pop.other.net", "ann");
    // LinkAccount returns 0 on success and writes the slot index, not the id, into the entry's
    // mailbox field.
    ASSERT_EQ(table.LinkAccount(&a, nullptr), 0);
    ASSERT_EQ(table.LinkAccount(&b, nullptr), 0);
    ASSERT_EQ(table.LinkAccount(&c, nullptr), 0);
    EXPECT_EQ(a.mailbox, 0);
    EXPECT_EQ(b.mailbox, 0);
    EXPECT_EQ(c.mailbox, 1);
    EXPECT_EQ(table.LinkCount(&a), 2);
    EXPECT_EQ(table.MailboxIdOfSlot(0), 1);
    EXPECT_EQ(table.MailboxIdOfSlot(1), 2);
    // A slot stays in use while any account is still linked to it, so only the second unlink frees
    // slot 0.
    table.Unlink(&a);
    EXPECT_TRUE(table.SlotInUse(0));
    EXPECT_EQ(table.MailboxIdOfSlot(0), 1);
    table.Unlink(&b);
    EXPECT_FALSE(table.SlotInUse(0));
    MailAccountEntry d = Entry("x.y.org", "dan");
    // The lowest free slot is taken again, here slot 0.
    ASSERT_EQ(table.LinkAccount(&d, nullptr), 0);
    EXPECT_EQ(d.mailbox, 0);
    EXPECT_EQ(table.MailboxIdOfSlot(0), 3);  // never the freed id again
    // Only c and d are still linked, so two link nodes are taken; one node is used per linked
    // account, whether or not it shares a slot.
    EXPECT_EQ(table.FreeLinkNodes(), MailboxIdTable::kSlots - 2);
}

// kSlots distinct owners fill every slot, so the extra owner has no slot and no link node left.
TEST(MailboxIdTable, FullTableRefusesTheNextLink) {
    MailboxIdTable table;
    std::vector<MailAccountEntry> entries;
    entries.reserve(MailboxIdTable::kSlots + 1);
    for (int i = 0; i <= MailboxIdTable::kSlots; ++i) entries.push_back(Entry("s.example.com", "u" + std::to_string(i)));
    for (int i = 0; i < MailboxIdTable::kSlots; ++i) ASSERT_EQ(table.LinkAccount(&entries[size_t(i)], nullptr), 0);
    // The sentinel shows that a refused link does not write the mailbox field at all.
    entries.back().mailbox = -7;
    EXPECT_EQ(table.LinkAccount(&entries.back(), nullptr), -1);
    EXPECT_EQ(entries.back().mailbox, -7);
    EXPECT_EQ(table.FreeLinkNodes(), 0);
}

// Every user is added below the one ranged group made in SetUp, with mail turned on and its
// accounts written from slot 0 in order.
class AccountWalkTest : public ::testing::Test {
protected:
    CUserItem* AddUser(const std::string& name, const std::string& address,
                       const std::vector<std::pair<std::string, std::string>>& accounts, bool active = true) {
        auto user = test::MakeUser(store, name, address);
        ExternMailBlock block{};
        block.mailEnabled = 1;
        SetFieldText(block.mailUser, name);
        for (size_t k = 0; k < accounts.size(); ++k) {
            SetFieldText(block.accounts[k].server, accounts[k].first);
            SetFieldText(block.accounts[k].user, accounts[k].second);
        }
        user->MailList()->SetBlock(block);
        user->SetActive(active ? 1 : 0);
        // The raw pointer is taken before the move, because the unique_ptr is empty once ownership
        // passes to the store.
        auto* raw = static_cast<CUserItem*>(user.get());
        test::AddBelow(store, top, std::move(user));
        return raw;
    }
    // FirstAccount and NextAccount return 0 while they yield an entry; the collected values are
    // mailbox ids, one per walked slot.
    std::vector<int32_t> Walk() {
        std::vector<int32_t> ids;
        MailAccountEntry e{};
        for (int r = store.FirstAccount(&e, nullptr); r == 0; r = store.NextAccount(&e, nullptr)) ids.push_back(e.mailbox);
        return ids;
    }
    void SetUp() override { top = test::AddBelow(store, kNoNode, test::MakeGroup(store, "All", "10.0.0.0", "10.0.0.255")); }

    HeadlessDirectoryServices services;
    CItemStore store{&services};
    TreeNode top{};
};

TEST_F(AccountWalkTest, OneEntryPerMailboxSkippingMailboxesOfInactiveUsersOnly) {
    AddUser("ann", "10.0.0.1", {{"pop.a.com", "shared"}, {"pop.b.com", "ann"}});
    AddUser("ina", "10.0.0.2", {{"pop.c.com", "ina"}}, false);
    AddUser("bo", "10.0.0.3", {{"mail.a.com", "shared"}});  // same owner as ann's first account
    AddUser("cy", "10.0.0.4", {{"pop.d.com", "cy"}}, false);
    AddUser("dee", "10.0.0.5", {{"pop.d.com", "cy"}});     // shares the inactive user's mailbox
    EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 4}));
    std::string name;
    MailAccountEntry e{};
    // Passing a name pointer also yields the user name of the slot's head link; bo was linked
    // after ann, so bo heads slot 0.
    ASSERT_EQ(store.FirstAccount(&e, &name), 0);
    EXPECT_EQ(name, "bo");  // the slot head is the newest link
    ASSERT_EQ(store.FindAccountByOwner("cy@d.com", &e), 0);
    EXPECT_EQ(e.mailbox, 3);  // the slot index, not the id
    EXPECT_EQ(store.FindAccountByOwner("nobody@d.com", &e), -1);
}

// Six threads each walk 50 times at once; every walk must match the single-threaded one, so
// simultaneous walks must not disturb each other's position.
TEST_F(AccountWalkTest, ConcurrentWalksEachSeeEveryMailboxOnce) {
    for (int i = 0; i < 40; ++i)
        AddUser("u" + std::to_string(i), "10.0.0." + std::to_string(10 + i), {{"pop.example.com", "u" + std::to_string(i)}});
    std::vector<int32_t> expected = Walk();
    ASSERT_EQ(expected.size(), 40u);
    std::vector<std::thread> walkers;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 6; ++t)
        walkers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                if (Walk() != expected) ++mismatches;
        });
    for (auto& w : walkers) w.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Both lookups match the name without regard to case: "ANNA" and "anna" find the user stored as
// "Anna".
TEST_F(AccountWalkTest, MailBlocksAreFoundByLocalMailName) {
    AddUser("Anna", "10.0.0.1", {{"pop.a.com", "anna"}});
    ExternMailBlock block{};
    EXPECT_EQ(store.GetMailBlockByMailName("ANNA", &block), 1);
    EXPECT_STREQ(block.mailUser, "Anna");
    EXPECT_EQ(store.UserExists("anna"), 1);
    EXPECT_EQ(store.UserExists("bert"), 0);
}

// ----------------------------------------------------------------------------------- mailbox clean

class MailboxCleanTest : public AccountWalkTest {
protected:
    // The clean works on the MailBox folder below the program directory, which points at the
    // temporary folder here.
    void SetUp() override {
        AccountWalkTest::SetUp();
        store.SetProgramDirectory(dir.path());
        ::mkdir(dir.file("MailBox").c_str(), 0755);
    }
    std::string Box(const std::string& name) { return dir.file("MailBox/" + name); }
    // Each folder gets one message file, so a kept folder can be told apart from an emptied one.
    void MakeBox(const std::string& name) {
        ::mkdir(Box(name).c_str(), 0755);
        test::WriteFile(Box(name) + "/00000001.MSG", {1, 2, 3});
    }
    // A clean load, so the clean may run.
    void SaveAndLoad() {
        // Both calls must succeed, so that the store has a successful load on record before a
        // clean is tried.
        ASSERT_EQ(store.LoadSaveFile("Kestrix.dat", 1), 0);
        ASSERT_EQ(store.LoadSaveFile("Kestrix.dat", 2), 0);
    }
    test::TempDir dir;
};

TEST_F(MailboxCleanTest, OrphanFoldersGoAndOwnedOnesStay) {
    // Each filler link takes the next id and frees its slot at once, so only the id counter moves
    // on.
    for (int i = 0; i < 41; ++i) {
        MailAccountEntry e = Entry("filler.example.com", "f" + std::to_string(i));
        store.IdTable().LinkAccount(&e, nullptr);
        store.IdTable().Unlink(&e);
    }
    // ids 1..41 were given out and freed; the next owner gets id 42 (folder 0000002a).
    AddUser("anna", "10.0.0.1", {{"pop.a.com", "anna"}});
    // Hex folders are matched against the ids in use: 0000002A is anna's id 42 and stays, 00000029
    // (the freed id 41) goes, and the other names below are left alone.
    SaveAndLoad();
    MakeBox("0000002A");
    MakeBox("00000029");
    MakeBox("anna");
    MakeBox("FFFFFFF0");
    MakeBox(".hidden");
    test::WriteFile(Box("ENVINFO.DAT"), {1, 0, 0, 0});
    ASSERT_EQ(store.CleanMailboxFolders(), 0);
    EXPECT_TRUE(test::FileExists(Box("0000002A/00000001.MSG")));
    EXPECT_FALSE(test::FileExists(Box("00000029")));
    EXPECT_TRUE(test::FileExists(Box("anna/00000001.MSG")));
    EXPECT_TRUE(test::FileExists(Box("FFFFFFF0")));
    EXPECT_TRUE(test::FileExists(Box(".hidden")));
    EXPECT_TRUE(test::FileExists(Box("ENVINFO.DAT")));

    // Once the account is gone the folder goes at the next start.
    store.DeleteItemNode(test::FindNode(store, "anna"));
    // With the account deleted, neither the hex folder of its id nor the folder named after the
    // user is owned any longer.
    SaveAndLoad();
    ASSERT_EQ(store.CleanMailboxFolders(), 0);
    EXPECT_FALSE(test::FileExists(Box("0000002A")));
    EXPECT_FALSE(test::FileExists(Box("anna")));
}

// The clean refuses with -1 before any load, after a missing file (kDirNoFile) and after a damaged
// file (kDirArchiveError), and in each case the folder keeps its message.
TEST_F(MailboxCleanTest, NothingIsCleanedWithoutACleanLoad) {
    MakeBox("00000005");
    EXPECT_EQ(store.CleanMailboxFolders(), -1);  // nothing loaded yet
    EXPECT_EQ(store.LoadSaveFile("Kestrix.dat", 2), kDirNoFile);
    EXPECT_EQ(store.CleanMailboxFolders(), -1);
    test::WriteFile(dir.file("Kestrix.dat"), {2, 0, 0});
    EXPECT_EQ(store.LoadSaveFile("Kestrix.dat", 2), kDirArchiveError);
    EXPECT_EQ(store.CleanMailboxFolders(), -1);
    EXPECT_TRUE(test::FileExists(Box("00000005/00000001.MSG")));
}

// The link is named like an id folder that was never handed out, so it looks orphaned; the file it
// points at must survive the clean.
TEST_F(MailboxCleanTest, SymbolicLinksAreNeverFollowed) {
    SaveAndLoad();
    test::TempDir elsewhere;
    test::WriteFile(elsewhere.file("precious"), {9});
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), Box("00000077").c_str()), 0);
    ASSERT_EQ(store.CleanMailboxFolders(), 0);
    EXPECT_TRUE(test::FileExists(elsewhere.file("precious")));
}

TEST(PasswordScramble, VectorsAndTheOneWordThatCannotRoundTrip) {
    EXPECT_EQ(ScrambleWord(0), 0u);
    EXPECT_EQ(UnscrambleWord(0), 0u);
    // The word is XORed with the constant first and then multiplied by 11 in 32-bit unsigned
    // arithmetic; 11 is odd, so the multiply can be undone.
    EXPECT_EQ(ScrambleWord(1), (1u ^ 0x6D2B47C1u) * 11u);
    for (uint32_t w : {1u, 0x41414141u, 0xFFFFFFFFu, 0x12345678u, 0x6D2B47C0u})
        EXPECT_EQ(UnscrambleWord(ScrambleWord(w)), w) << w;
    // The key itself scrambles to 0 and reads back as 0: such a password cannot be stored.
    EXPECT_EQ(ScrambleWord(0x6D2B47C1u), 0u);
    EXPECT_EQ(UnscrambleWord(ScrambleWord(0x6D2B47C1u)), 0u);
}

// The file image keeps mailUser as plain text at byte 4, the scrambled password word at byte 65,
// and the account records 252 bytes apart from byte 128, each with its password word at +122 and
// its mailbox id unscrambled at +184.
TEST(PasswordScramble, FileImageScramblesOnlyThePasswordWords) {
    ExternMailBlock block{};
    block.mailEnabled = 1;
    SetFieldText(block.mailUser, "anna");
    SetFieldText(block.mailPassword, "pw");
    SetFieldText(block.accounts[9].password, "abcd");
    block.accounts[9].mailbox = 0x01020304;
    uint8_t image[sizeof block];
    MailBlockToFile(block, image);
    EXPECT_EQ(GetU32LE(image, 65), ScrambleWord('p' | 'w' << 8));
    // 128 + 9 × 252 + 122 is byte 2518; the expected word is the bytes "abcd" read in
    // little-endian order.
    EXPECT_EQ(GetU32LE(image, 128 + 9 * 252 + 122), ScrambleWord(0x64636261));
    EXPECT_EQ(GetU32LE(image, 128 + 9 * 252 + 184), 0x01020304u);
    EXPECT_EQ(image[4], 'a');
    ExternMailBlock back{};
    MailBlockFromFile(image, back);
    // Reading the image back must restore every byte of the block, so the scrambling is undone
    // exactly.
    EXPECT_EQ(std::memcmp(&back, &block, sizeof block), 0);
}

}  // namespace
}  // namespace kx
