// The console document: first run, save reporting, the engine's lookups and the fax recipient list.
#include <gtest/gtest.h>

#include "directory/pelmar_doc.h"
#include "platform/base/home.h"
#include "platform/registry/registry.h"
#include "support/fixtures.h"

namespace kx {
namespace {

// Each test gets its own home folder and registry file; the resolver answers every name with
// dir::kNoAddress.
class PelmarDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHomeDir(home.path());
        registry.Open(home.file("Kestrix.reg"));
        console.SetEchoToStderr(false);
    }
    std::unique_ptr<CPelmarDoc> NewDoc() {
        auto doc = std::make_unique<CPelmarDoc>();
        doc->SetRegistry(&registry);
        doc->SetConsoleHooks(&console);
        doc->SetResolver([](const std::string&) { return dir::kNoAddress; });
        return doc;
    }

    test::TempDir home;
    Registry registry;
    HeadlessConsoleHooks console;
};

// With no saved file, LoadDirectory returns kDirNoFile yet makes a default corporate entry and
// marks the document as modified, so the first save writes it.
TEST_F(PelmarDocTest, FirstRunMakesTheCorporateEntryAndSavesIt) {
    auto doc = NewDoc();
    EXPECT_EQ(doc->LoadDirectory(), kDirNoFile);
    CMemberItem* corporate = doc->GetCorporateItem();
    ASSERT_NE(corporate, nullptr);
    EXPECT_EQ(corporate->GetName(), DefaultDirectoryText(kTextDefaultCorporateName));
    EXPECT_EQ(corporate->Options().flags, 0x3FFF);  // fax receiving is on by default
    EXPECT_EQ(doc->IsModified(), 1);
    ASSERT_EQ(doc->SaveDataFile(), 0);
    EXPECT_EQ(doc->IsModified(), 0);

    auto again = NewDoc();
    EXPECT_EQ(again->LoadDirectory(), 0);
    EXPECT_EQ(again->Store().ItemCount(), 1);
    EXPECT_EQ(again->IsModified(), 0);
}

// With the replace step failing, SaveDataFile returns kDirFileError and the modified mark stays
// set, so the changes are not taken as saved.
TEST_F(PelmarDocTest, AFailedSaveKeepsTheChangesMarked) {
    auto doc = NewDoc();
    doc->LoadDirectory();
    test::FailingFileIo io;
    io.failReplace = true;
    doc->Store().SetFileIo(&io);
    EXPECT_EQ(doc->SaveDataFile(), kDirFileError);
    EXPECT_EQ(doc->IsModified(), 1);
    EXPECT_EQ(doc->SaveModified(), 0);  // the headless answer is Yes; the save fails, so stay
    io.failReplace = false;
    EXPECT_EQ(doc->SaveModified(), 1);
    EXPECT_EQ(doc->IsModified(), 0);
    // io is destroyed before doc, so the store is pointed away from it first.
    doc->Store().SetFileIo(nullptr);
}

TEST_F(PelmarDocTest, EngineLookupsAndAccountWalkReachTheDirectory) {
    auto doc = NewDoc();
    doc->LoadDirectory();
    CItemStore& store = doc->Store();
    TreeNode top = store.Tree().FirstTopLevel();
    TreeNode lan = test::AddBelow(store, top, test::MakeGroup(store, "LAN", "127.0.0.0", "127.0.0.255", 0x1));
    auto user = test::MakeUser(store, "anna", "127.0.0.5");
    ExternMailBlock block{};
    block.mailEnabled = 1;
    SetFieldText(block.mailUser, "anna");
    SetFieldText(block.accounts[0].server, "pop.example.com");
    SetFieldText(block.accounts[0].user, "anna");
    user->MailList()->SetBlock(block);
    test::AddBelow(store, lan, std::move(user));

    EngineDoc& engine = *doc;
    ClientInfo ci{};
    EXPECT_EQ(engine.LookupClientByAddressText("127.0.0.5", &ci), 1);
    EXPECT_EQ(ci.rights, 0x4DDFF);
    ClientInfo group{};
    EXPECT_EQ(engine.LookupClientByAddress(0x7F000007, &group), 1);
    EXPECT_EQ(group.rights, 0x4001);
    ClientInfo none{};
    EXPECT_EQ(engine.LookupClientByAddressText("10.1.1.1", &none), 0);
    EXPECT_EQ(engine.GetDetailPane(), nullptr);

    MailAccountEntry entry{};
    char name[257];
    ASSERT_EQ(engine.FirstMailAccount(&entry, name), 0);
    EXPECT_STREQ(name, "anna");
    // The single account is the first id handed out, and NextMailAccount then returns -1 because
    // there are no more.
    EXPECT_EQ(entry.mailbox, 1);
    EXPECT_EQ(engine.NextMailAccount(&entry, nullptr), -1);
    EXPECT_EQ(doc->FindAccountByOwner("anna@example.com", &entry), 0);
}

TEST_F(PelmarDocTest, FaxRecipientsAreWholeEntriesWithinTheBuffer) {
    auto doc = NewDoc();
    doc->LoadDirectory();
    CItemStore& store = doc->Store();
    SetFieldText(const_cast<EngineSettings&>(store.StoredRecords().SettingsCopy()).hostname, "office.lan");
    TreeNode lan = test::AddBelow(store, store.Tree().FirstTopLevel(), test::MakeGroup(store, "LAN", "10.0.0.0", "10.0.0.255"));
    // The second word of the pair is 1, which puts the extra options in force, unlike the {0x3FFF,
    // 0} pair in the lookup tests.
    auto addUser = [&](const std::string& name, const std::string& address, int32_t extra, int32_t enabled) {
        auto user = test::MakeUser(store, name, address);
        int32_t pair[2] = {extra, 1};
        user->SetExtraOptions(pair);
        ExternMailBlock block{};
        block.mailEnabled = enabled;
        SetFieldText(block.mailUser, name);
        user->MailList()->SetBlock(block);
        test::AddBelow(store, lan, std::move(user));
    };
    addUser("ann", "10.0.0.1", 0x2000, 1);
    addUser("bert", "10.0.0.2", 0x1FFF, 1);  // no fax by mail
    addUser("cid", "10.0.0.3", 0x2000, 0);   // no mailbox
    addUser("dora", "10.0.0.4", 0x3FFF, 1);

    // Only users with option bit 0x2000 and mail turned on are listed, each as "<mail
    // user>@<hostname>;"; the two entries take 31 characters.
    char buffer[64] = "";
    EXPECT_EQ(doc->GetFaxMailRecipients(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "ann@office.lan;dora@office.lan;");
    char small[20] = "";
    // In 20 bytes, ann's 15 characters fit, but dora's 16 more would pass the limit, so her entry
    // is left out entirely rather than cut.
    EXPECT_EQ(doc->GetFaxMailRecipients(small, sizeof small), 1);
    EXPECT_STREQ(small, "ann@office.lan;");  // dora's entry does not fit whole
    char none[8] = "x";
    auto empty = NewDoc();
    empty->Store().SetProgramDirectory(home.path());
    // A document with no users still returns 1 and leaves the buffer as it was.
    EXPECT_EQ(empty->GetFaxMailRecipients(none, sizeof none), 1);
    EXPECT_STREQ(none, "x");
}

TEST_F(PelmarDocTest, RefreshOnDemandIsLoggedAtStartAndEnd) {
    auto doc = NewDoc();
    doc->LoadDirectory();
    // The first wait lets any refresh started by the load finish, so the count taken next is a
    // steady baseline.
    doc->WaitForRefresh();
    size_t before = console.TrafficLines().size();
    doc->RefreshNow();
    doc->WaitForRefresh();
    auto lines = console.TrafficLines();
    ASSERT_GE(lines.size(), before + 2);
    EXPECT_NE(lines[before].find(DefaultDirectoryText(kTextRefreshStarted)), std::string::npos);
    EXPECT_NE(lines.back().find(DefaultDirectoryText(kTextRefreshDone)), std::string::npos);
}

TEST_F(PelmarDocTest, ConfirmedDeletionRemovesTheSubtree) {
    auto doc = NewDoc();
    doc->LoadDirectory();
    CItemStore& store = doc->Store();
    TreeNode lan = test::AddBelow(store, store.Tree().FirstTopLevel(), test::MakeGroup(store, "LAN"));
    // The flag is cleared first, so the check below shows that the deletion itself marks the
    // document as modified.
    doc->SetModifiedFlag(0);
    EXPECT_EQ(doc->ConfirmDelete(lan, 0), 0);
    EXPECT_EQ(test::FindNode(store, "LAN"), kNoNode);
    EXPECT_EQ(doc->IsModified(), 1);
}

}  // namespace
}  // namespace kx
