// The data file: byte-exact round trip, older versions upgraded, the old file name taken over, and
// damaged files refused whole without crashing or losing the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "directory/directory_services.h"
#include "directory/item_store.h"
#include "directory/scoped_archive.h"
#include "support/data_file_builder.h"
#include "support/fixtures.h"

namespace kx {
namespace {

using test::AccountSpec;
using test::AddBelow;
using test::BuildDataFile;
using test::ItemSpec;
using test::ReadFile;
using test::WriteFile;

// Drives CItemStore through whole data-file images built by BuildDataFile from item specs and a
// mailbox id table, then checks what a load and a later save make of them. The fixture points the
// store at a temporary program directory and queues an OK answer on the headless services, so any
// question raised during a load or save goes on without a person. Load and Save both go through
// LoadSaveFile on Kestrix.dat, with mode 2 reading and mode 1 writing. Damaged images go straight
// to LoadFromBytes, and each refusal is checked to leave the store, the tree and the id table
// empty. kNone is the all-ones address stored for a user known by host name.
constexpr uint32_t kNone = 0xFFFFFFFF;

// Corporate entry, a ranged group, a user with mail and a user given by host name, as a file of the
// given version would hold them after a save by this system (children in sorted order).
std::vector<ItemSpec> SampleItems(int version, int32_t options) {
    ItemSpec office;
    office.type = 0;
    office.name = "Office";
    office.slot = 0;
    office.hasChildren = 1;
    // Both option sets get the same value, so an upgrade test can check either set and expect the
    // same bits.
    office.options = office.extra = options;

    ItemSpec lan;
    lan.type = 1;
    lan.name = "LAN";
    lan.slot = 3;
    lan.parent = 0;
    lan.depth = 1;
    lan.hasChildren = 1;
    lan.flags = 0x01;
    lan.address = "10.0.0.0";
    lan.low = 0x0A000000;
    lan.high = 0x0A0000FF;
    lan.options = lan.extra = options;

    ItemSpec anna;
    anna.type = 2;
    anna.name = "anna";
    anna.slot = 1;
    anna.parent = 3;
    anna.depth = 2;
    anna.address = "10.0.0.5";
    anna.host = "anna-pc";
    anna.comment = "front desk";
    anna.low = anna.high = 0x0A000005;
    anna.options = anna.extra = options;
    if (version >= 1) {
        anna.mail.enabled = 1;
        anna.mail.mailUser = "anna";
        anna.mail.password = "s3cret-password";
        // The last field is the account's slot in the id table, which SampleIds maps to ids 7 and
        // 9. The first account is on the own mail domain, and the own-domain test removes it.
        anna.mail.accounts.push_back({"kestrix.lan", "anna", "s3cret-password", "anna@kestrix.lan", 0});
        anna.mail.accounts.push_back({"pop.mail.example.com", "a.smith", "other", "a.smith@example.com", 1});
    }

    ItemSpec bob;
    bob.type = 2;
    bob.name = "bob";
    bob.slot = 2;
    bob.parent = 3;
    bob.depth = 2;
    bob.sorted = 1;
    bob.flags = 0x02;
    // bob is given by host name: its address text is all ones, and low and high hold kNone. Its
    // sorted and flags values differ from anna's so the round trip covers those fields too.
    bob.address = "255.255.255.255";
    bob.host = "bob-pc";
    bob.low = bob.high = kNone;
    bob.options = bob.extra = options;
    return {office, lan, anna, bob};
}

// An id table of 3030 entries, as BuildDataFile lays it out. Only slots 0, 1 and 5 hold ids, and
// the rest stay 0.
std::vector<int32_t> SampleIds() {
    std::vector<int32_t> ids(3030, 0);
    ids[0] = 7;
    ids[1] = 9;
    ids[5] = 4;  // a freed slot keeps its id
    return ids;
}

class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Any question the store asks during a load or save gets this answer, so no test waits on
        // a prompt.
        services.SetNextAnswer(kAnswerOk);
        store.SetProgramDirectory(dir.path());
    }
    std::string DataPath() const { return dir.file("Kestrix.dat"); }
    // LoadSaveFile returns 0 on success or a kDir error code. Mode 2 reads the named file in the
    // program directory, and mode 1 writes it.
    int Load() { return store.LoadSaveFile("Kestrix.dat", 2); }
    int Save() { return store.LoadSaveFile("Kestrix.dat", 1); }

    test::TempDir dir;
    HeadlessDirectoryServices services;
    CItemStore store{&services};
};

// Version 2 is written back unchanged, so a load followed by a save must give the same bytes, id
// table and stored counter included.
TEST_F(DataFileTest, VersionTwoFileRoundTripsByteForByte) {
    // The 9 passed here is the stored id counter that LinkAccount counts on from below.
    std::vector<uint8_t> file = BuildDataFile(2, 9, SampleIds(), SampleItems(2, 0x0FFF), 2);
    WriteFile(DataPath(), file);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(store.ItemCount(), 4);
    EXPECT_EQ(store.Tree().Count(), 4u);
    ASSERT_EQ(Save(), 0);
    EXPECT_EQ(ReadFile(DataPath()), file);
}

TEST_F(DataFileTest, LoadedItemsKeepTreeFlagsAndMailboxLinks) {
    WriteFile(DataPath(), BuildDataFile(2, 9, SampleIds(), SampleItems(2, 0x0FFF), 2));
    ASSERT_EQ(Load(), 0);
    const ItemTree& tree = store.Tree();
    TreeNode office = tree.FirstTopLevel();
    // Corporate and group nodes show their name after a leading space, and user nodes show it
    // without one.
    EXPECT_EQ(tree.Text(office), " Office");
    TreeNode lan = tree.FirstChild(office);
    EXPECT_EQ(tree.Text(lan), " LAN");
    EXPECT_EQ(tree.Text(tree.FirstChild(lan)), "anna");
    EXPECT_EQ(tree.Text(tree.NextSibling(tree.FirstChild(lan))), "bob");
    // The corporate entry is the item in slot 0.
    EXPECT_EQ(store.FindCorporateItem(), store.SlotItem(0));

    CMemberItem* anna = store.SlotItem(1);
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(anna->Depth(), 2);
    EXPECT_EQ(anna->Options().flags, 0x0FFF);  // version 2 keeps bits 12 and 13 as stored
    const ExternMailBlock& mail = anna->MailList()->Block();
    EXPECT_STREQ(mail.mailPassword, "s3cret-password");
    EXPECT_STREQ(mail.accounts[1].password, "other");
    MailAccountEntry entry{};
    std::string name;
    // The account walk yields anna's two accounts, the first with mailbox 7 and owner anna, then
    // the example.com account with mailbox 9. NextAccount returns -1 once none remain.
    ASSERT_EQ(store.FirstAccount(&entry, &name), 0);
    EXPECT_EQ(entry.mailbox, 7);
    EXPECT_EQ(name, "anna");
    ASSERT_EQ(store.NextAccount(&entry, &name), 0);
    EXPECT_EQ(entry.mailbox, 9);
    EXPECT_STREQ(entry.owner, "a.smith@example.com");
    EXPECT_EQ(store.NextAccount(&entry, &name), -1);

    // The next new owner takes the lowest free slot (2) and the id after the stored counter.
    MailAccountEntry fresh{};
    SetFieldText(fresh.server, "imap.other.org");
    SetFieldText(fresh.user, "zed");
    ASSERT_EQ(store.IdTable().LinkAccount(&fresh, nullptr), 0);
    EXPECT_EQ(fresh.mailbox, 2);
    EXPECT_EQ(store.IdTable().MailboxIdOfSlot(2), 10);
    // Unlink frees the slot again, so the id table is left as it was after the load.
    store.IdTable().Unlink(&fresh);
}

// A version 1 file gains option bits 12 and 13 on load, so 0x0FFF becomes 0x3FFF in both option
// sets. The save writes a version 2 image with those bits set, and unlike a version 0 file no
// Kestrix.BAK copy is made.
TEST_F(DataFileTest, VersionOneFileLoadsWithFaxBitsAndSavesAsVersionTwo) {
    WriteFile(DataPath(), BuildDataFile(1, 9, SampleIds(), SampleItems(1, 0x0FFF), 2));
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(store.SlotItem(0)->Options().flags, 0x3FFF);
    EXPECT_EQ(store.SlotItem(2)->ExtraOptions().flags, 0x3FFF);
    ASSERT_EQ(Save(), 0);
    EXPECT_EQ(ReadFile(DataPath()), BuildDataFile(2, 9, SampleIds(), SampleItems(1, 0x3FFF), 2));
    EXPECT_FALSE(test::FileExists(dir.file("Kestrix.BAK")));
}

TEST_F(DataFileTest, VersionZeroFileLoadsWithoutMailAndLeavesABackup) {
    // Version 0 carries no id table and no mail, so the image is built with counter 0 and an empty
    // table.
    std::vector<uint8_t> v0 = BuildDataFile(0, 0, {}, SampleItems(0, 0x0FFF), 2);
    WriteFile(DataPath(), v0);
    ASSERT_EQ(Load(), 0);
    // The load copies the untouched version 0 file to Kestrix.BAK before any save replaces it.
    EXPECT_EQ(ReadFile(dir.file("Kestrix.BAK")), v0);
    EXPECT_EQ(store.SlotItem(1)->MailEnabled(), 0);
    ASSERT_EQ(Save(), 0);
    EXPECT_EQ(ReadFile(DataPath()), BuildDataFile(2, 0, {}, SampleItems(0, 0x3FFF), 2));
}

// A version 3 image is refused with one message box and an empty store. The first save then keeps
// the refused file as Kestrix.dat.damaged before writing, so the newer file is not lost.
TEST_F(DataFileTest, NewerVersionIsRefusedWithItsMessageAndKeptBeforeAnySave) {
    std::vector<uint8_t> v3 = BuildDataFile(3, 0, {}, {}, 0);
    WriteFile(DataPath(), v3);
    EXPECT_EQ(Load(), kDirNoFile);
    ASSERT_EQ(services.Boxes().size(), 1u);
    EXPECT_EQ(services.Boxes()[0], DefaultDirectoryText(kTextNewerDataFile));
    EXPECT_EQ(store.ItemCount(), 0);
    ASSERT_EQ(Save(), 0);
    EXPECT_EQ(ReadFile(dir.file("Kestrix.dat.damaged")), v3);
}

// A missing file gives kDirNoFile but, unlike a newer version, shows no message box.
TEST_F(DataFileTest, MissingFileIsMinusTenWithoutMessage) {
    EXPECT_EQ(Load(), kDirNoFile);
    EXPECT_TRUE(services.Boxes().empty());
}

// With only zorn-base.dat present, the load moves it to Kestrix.dat byte for byte and leaves no
// file under the old name.
TEST_F(DataFileTest, OldFileNameIsTakenOverOnlyWithoutACurrentFile) {
    std::vector<uint8_t> old = BuildDataFile(2, 9, SampleIds(), SampleItems(2, 0x0FFF), 2);
    WriteFile(dir.file("zorn-base.dat"), old);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(ReadFile(DataPath()), old);
    EXPECT_FALSE(test::FileExists(dir.file("zorn-base.dat")));
    EXPECT_EQ(store.ItemCount(), 4);

    // Both present: the current file is read and neither file changes.
    std::vector<ItemSpec> one = {SampleItems(2, 0x0FFF)[0]};
    // With no children below it, Office alone makes a complete one-record file.
    one[0].hasChildren = 0;
    std::vector<uint8_t> current = BuildDataFile(2, 0, {}, one, 0);
    WriteFile(DataPath(), current);
    WriteFile(dir.file("zorn-base.dat"), old);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(store.ItemCount(), 1);
    EXPECT_EQ(ReadFile(DataPath()), current);
    EXPECT_EQ(ReadFile(dir.file("zorn-base.dat")), old);
}

// Without anna's own-domain account, the load adds one on kOwnMailDomain from her mail user,
// password and owner address, and reports the document as modified once. After a save and a reload
// the account is in the file, so nothing more is added and the count stays 1.
TEST_F(DataFileTest, OwnDomainAccountIsAddedOnceAndMarksTheDocumentModified) {
    std::vector<ItemSpec> items = SampleItems(2, 0x0FFF);
    items[2].mail.accounts.erase(items[2].mail.accounts.begin());  // no account on the own domain
    // The remaining example.com account keeps table slot 1 and id 9.
    items[2].mail.accounts[0].slot = 1;
    int modified = 0;
    // The first callback runs each time a load changes the document. The second one is not needed
    // here.
    store.SetLoadCallbacks([&] { ++modified; }, nullptr);
    WriteFile(DataPath(), BuildDataFile(2, 9, SampleIds(), items, 2));
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(modified, 1);
    const ExternMailBlock& mail = store.SlotItem(1)->MailList()->Block();
    EXPECT_STREQ(mail.accounts[1].server, kOwnMailDomain);
    EXPECT_STREQ(mail.accounts[1].user, "anna");
    EXPECT_STREQ(mail.accounts[1].password, "s3cret-password");
    EXPECT_STREQ(mail.accounts[1].owner, "anna@kestrix.lan");
    ASSERT_EQ(Save(), 0);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(store.SlotItem(1)->MailList()->Block().accounts[2].user[0], '\0');
}

// A failing replace step makes the save return kDirFileError with a FileException message, while
// Kestrix.dat keeps its old bytes. Once replace works again, the same store saves and the file
// changes.
TEST_F(DataFileTest, FailedSaveReportsAndLeavesTheOldFileWhole) {
    std::vector<uint8_t> file = BuildDataFile(2, 9, SampleIds(), SampleItems(2, 0x0FFF), 2);
    WriteFile(DataPath(), file);
    ASSERT_EQ(Load(), 0);
    test::FailingFileIo io;
    io.failReplace = true;
    store.SetFileIo(&io);
    // Adding carl changes the document, so the later successful save must differ from the old
    // file.
    AddBelow(store, test::FindNode(store, "LAN"), test::MakeUser(store, "carl", "10.0.0.9"));
    EXPECT_EQ(Save(), kDirFileError);
    EXPECT_EQ(ReadFile(DataPath()), file);
    ASSERT_FALSE(services.Boxes().empty());
    EXPECT_EQ(services.Boxes().back(), "Error reading writing file: (FileException)");
    io.failReplace = false;
    EXPECT_EQ(Save(), 0);
    EXPECT_NE(ReadFile(DataPath()), file);
    // The failing io is detached from the store before it goes out of scope.
    store.SetFileIo(nullptr);
}

// ------------------------------------------------------------------------------------ damaged files

// Every load of a damaged image: the error code, nothing of it left in the store, no mailbox cleaned.
void ExpectRefusedWhole(CItemStore& store, const std::vector<uint8_t>& bytes, int expected, const char* what) {
    int r = store.LoadFromBytes(bytes);
    EXPECT_EQ(r, expected) << what;
    EXPECT_EQ(store.ItemCount(), 0) << what;
    EXPECT_EQ(store.Tree().Count(), 0u) << what;
    EXPECT_EQ(store.IdTable().FreeLinkNodes(), MailboxIdTable::kSlots) << what;
    EXPECT_EQ(store.CleanMailboxFolders(), -1) << what;
}

TEST_F(DataFileTest, EveryTruncationIsRefusedWhole) {
    // Every cut of the good image, from 0 bytes to one byte short, must be an archive error. The
    // mailbox folder made here must survive all of those refused loads, and the whole image must
    // still load afterwards.
    std::vector<uint8_t> file = BuildDataFile(2, 9, SampleIds(), SampleItems(2, 0x0FFF), 2);
    ::mkdir(dir.file("MailBox").c_str(), 0755);
    ::mkdir(dir.file("MailBox/00000007").c_str(), 0755);
    for (size_t len = 0; len < file.size(); ++len) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + long(len));
        ExpectRefusedWhole(store, cut, kDirArchiveError, ("length " + std::to_string(len)).c_str());
        // Stopping at the first failing length keeps thousands of repeated failures out of the
        // output.
        if (HasFailure()) break;
    }
    EXPECT_TRUE(test::FileExists(dir.file("MailBox/00000007")));
    EXPECT_EQ(store.LoadFromBytes(file), 0);
}

TEST_F(DataFileTest, RandomBitFlipsNeverCrashAndLeaveAConsistentStore) {
    std::vector<uint8_t> file = BuildDataFile(2, 9, SampleIds(), SampleItems(2, 0x0FFF), 2);
    // The fixed seed makes the 1500 rounds repeat exactly. Each round flips 1 to 4 random bits of
    // a fresh copy.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> bad = file;
        int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
        int r = store.LoadFromBytes(bad);
        // Whatever the damage, the load may only succeed or end in one of three refusal codes, and
        // a refusal leaves the store empty.
        ASSERT_TRUE(r == 0 || r == kDirArchiveError || r == kDirNoFile || r == kDirTooManyRecords) << r;
        if (r != 0) {
            ASSERT_EQ(store.ItemCount(), 0);
            continue;
        }
        // A file that loads is a usable directory: lookups answer and it saves again.
        ClientInfo ci{};
        store.LookupClientByAddress(0x0A000005, &ci);
        std::vector<uint8_t> again;
        ScopedArchive ar(again);
        EXPECT_EQ(store.StoreItems(ar), 0);
    }
}

// Each case damages one field of the sample, builds a version 2 image and expects the whole image
// to be refused with its code. The count cases instead write over the stored record count after
// the build.
TEST_F(DataFileTest, OutOfRangeFieldsAndCyclesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(std::vector<ItemSpec>&)> damage;
        int expected;
        int32_t countOverride = -1;
    } cases[] = {
        {"slot 300", [](auto& v) { v[1].slot = 300; }, kDirArchiveError},
        {"negative slot", [](auto& v) { v[1].slot = -1; }, kDirArchiveError},
        {"duplicate slot", [](auto& v) { v[3].slot = 1; }, kDirArchiveError},
        {"parent cycle", [](auto& v) { v[1].parent = 1; }, kDirArchiveError},  // LAN below anna below LAN
        {"parent elsewhere", [](auto& v) { v[2].parent = 0; }, kDirArchiveError},
        {"depth jump", [](auto& v) { v[2].depth = 3; }, kDirArchiveError},
        {"first record below the top", [](auto& v) { v[0].depth = 1; }, kDirArchiveError},
        {"text length 300", [](auto& v) { v[1].textLengthOverride = 300; }, kDirArchiveError},
        {"negative text length", [](auto& v) { v[1].textLengthOverride = -5; }, kDirArchiveError},
        {"type 7", [](auto& v) { v[1].type = 7; }, kDirArchiveError},
        {"account slot 5000", [](auto& v) { v[2].mail.accounts[1].slot = 5000; }, kDirArchiveError},
        {"account slot -1", [](auto& v) { v[2].mail.accounts[0].slot = -1; }, kDirArchiveError},
        {"hold count -1", [](auto& v) { v[2].hold = -1; }, kDirArchiveError},
        {"child below a user", [](auto& v) { v[3].depth = 3; v[3].parent = 1; }, kDirArchiveError},
        {"301 records", [](auto&) {}, kDirTooManyRecords, 301},
        {"negative count", [](auto&) {}, kDirArchiveError, -7},
    };
    for (const Case& c : cases) {
        std::vector<ItemSpec> items = SampleItems(2, 0x0FFF);
        c.damage(items);
        std::vector<uint8_t> bytes = BuildDataFile(2, 9, SampleIds(), items, 2);
        if (c.countOverride != -1) {
            int32_t n = c.countOverride;
            // Writes the override as a little-endian 32-bit value over the four bytes at offset
            // 12128, where the record count sits. A count of -7 goes in as its two's-complement
            // bytes.
            for (int i = 0; i < 4; ++i) bytes[12128 + size_t(i)] = uint8_t(uint32_t(n) >> (8 * i));
        }
        ExpectRefusedWhole(store, bytes, c.expected, c.what);
    }
}

TEST_F(DataFileTest, DamagedFileIsKeptAsideBeforeTheFirstSave) {
    std::vector<uint8_t> file = BuildDataFile(2, 9, SampleIds(), SampleItems(2, 0x0FFF), 2);
    // Cutting off the last 100 bytes gives an archive error, and the message box names an
    // ArchiveException.
    std::vector<uint8_t> damaged(file.begin(), file.end() - 100);
    WriteFile(DataPath(), damaged);
    EXPECT_EQ(Load(), kDirArchiveError);
    EXPECT_EQ(services.Boxes().back(), "Error reading writing file: (ArchiveException)");
    AddBelow(store, kNoNode, test::MakeCorporate(store, "Fresh"));
    ASSERT_EQ(Save(), 0);
    // The first save after the failed load keeps the damaged bytes as Kestrix.dat.damaged and
    // writes the Fresh tree over Kestrix.dat.
    EXPECT_EQ(ReadFile(dir.file("Kestrix.dat.damaged")), damaged);
    ASSERT_EQ(Save(), 0);  // only the first save keeps a copy
    EXPECT_FALSE(test::FileExists(dir.file("Kestrix.dat.damaged.1")));
    // The reload reads only the Fresh entry, so the damaged content is gone from Kestrix.dat.
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(store.ItemCount(), 1);
}

// A 256-character group name stays whole in the item and in the file. Only its tree text is cut to
// 255 characters, so the saved file still loads.
TEST_F(DataFileTest, LongNamesAreCutInTheNodeTextSoTheFileStaysReadable) {
    auto group = test::MakeGroup(store, std::string(256, 'g'));
    AddBelow(store, kNoNode, std::move(group));
    ASSERT_EQ(Save(), 0);
    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(store.ItemCount(), 1);
    EXPECT_EQ(store.SlotItem(0)->GetName(), std::string(256, 'g'));
    EXPECT_EQ(store.Tree().Text(store.Tree().FirstTopLevel()).size(), 255u);
}

// Two top-level subtrees hold three items in all. The save must write both of them and count all
// three records, and the reload gives two top-level nodes again.
TEST_F(DataFileTest, EveryTopLevelSubtreeIsWrittenAndCounted) {
    TreeNode a = AddBelow(store, kNoNode, test::MakeCorporate(store, "A"));
    AddBelow(store, a, test::MakeGroup(store, "A1"));
    AddBelow(store, kNoNode, test::MakeGroup(store, "B"));
    ASSERT_EQ(Save(), 0);
    std::vector<uint8_t> bytes = ReadFile(DataPath());
    // Only the low byte of the record count is checked, since 3 fits in it.
    EXPECT_EQ(bytes[12128], 3);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(store.ItemCount(), 3);
    EXPECT_EQ(store.Tree().TopLevel().size(), 2u);
}

}  // namespace
}  // namespace kx
