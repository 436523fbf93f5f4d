// Items, option sets, forms, range helpers and the stored settings records.
#include <gtest/gtest.h>

#include <cstring>

#include "directory/directory_services.h"
#include "directory/extern_mail_list.h"
#include "directory/item_store.h"
#include "directory/scoped_archive.h"
#include "directory/store_records.h"
#include "directory/tree_walker.h"
#include "support/fixtures.h"

namespace kx {
namespace {

// Exercises the parts the store is built from, one at a time and without a data file. Option sets
// are written through ScopedArchive and read back under each file version. Items come from a
// store's factory helpers and are driven through their forms and range helpers. CStoreRecordPair
// is fed an EngineSettings record through its exchange callback and checked byte by byte.
// WalkerTest builds a small tree with scripted answers to show how CTreeWalker asks about and
// pushes option changes.
TEST(OptionSets, StoredFlagsAreMaskedAndOldFilesGrantFax) {
    ItemOptions set;
    set.flags = 0x7FFFF;
    set.tag = 5;
    std::vector<uint8_t> bytes;
    {
        ScopedArchive ar(bytes);
        set.Serialize(ar);
    }
    ASSERT_EQ(bytes.size(), 12u);
    // Only the 14 option bits, 0x3FFF, are written, so 0x7FFFF is stored as 0x3FFF. The tag
    // follows at offset 4.
    EXPECT_EQ(GetU32LE(bytes.data(), 0), 0x3FFFu);
    EXPECT_EQ(GetI32LE(bytes.data(), 4), 5);

    struct Case {
        int version;
        int32_t before, stored, after;
    } cases[] = {
        {2, 0x40000, 0x0001, 0x40001},  // bits above 13 keep their value
        {2, 0, 0x3000, 0x3000},
        {1, 0, 0x0001, 0x3001},         // bits 12 and 13 granted whatever the file held
        {0, 0x40000, 0x3FFF, 0x43FFF},
    };
    // Each case writes a stored flags word and two more values, then reads them into a set whose
    // flags already hold before, under the given file version. Bits above 13 come from before, and
    // the rest come from the file, plus bits 12 and 13 for versions below 2.
    for (const Case& c : cases) {
        std::vector<uint8_t> in;
        ScopedArchive out(in);
        out.PutI32(c.stored);
        out.PutI32(-1);
        out.PutI32(1);
        ScopedArchive ar(std::span<const uint8_t>(in.data(), in.size()));
        ar.SetFileVersion(c.version);
        ItemExtraOptions read;
        read.flags = c.before;
        read.Serialize(ar);
        EXPECT_EQ(read.flags, c.after) << c.version;
    }
}

TEST(OptionSets, DiffMarksChangesOfTheFourteenBitsAndInForceOnly) {
    ItemOptions a, b;
    a.flags = b.flags = 0x10;
    // DiffFrom ignores bits outside 0x3FFF, such as 0x4000, but counts a change of inForce.
    a.DiffFrom(b);
    EXPECT_EQ(a.IsChanged(), 0);
    a.flags |= 0x4000;  // outside the options
    a.DiffFrom(b);
    EXPECT_EQ(a.IsChanged(), 0);
    a.inForce = 0;
    a.DiffFrom(b);
    EXPECT_EQ(a.IsChanged(), 1);
}

TEST(Items, ImagesFollowUsabilityAndInheritance) {
    HeadlessDirectoryServices services;
    CItemStore store{&services};
    auto user = test::MakeUser(store, "u", "10.0.0.1");
    // The image index moves in steps of 3: 2 for a plain user, 5 once it has settings of its own,
    // 8 while it is held.
    EXPECT_EQ(user->GetImageIndex(), 2);
    user->SetInheritsSettings(0);
    EXPECT_EQ(user->GetImageIndex(), 5);
    user->AdjustHoldCount(1);
    EXPECT_EQ(user->GetImageIndex(), 8);
    EXPECT_EQ(user->AdjustHoldCount(0), -1);
    EXPECT_EQ(user->AdjustHoldCount(0), -1);
    EXPECT_EQ(user->GetHoldCount(), 0);  // never below 0
}

TEST(Items, UserFormByHostNameShowsNoAddressUntilResolved) {
    HeadlessDirectoryServices services;
    CItemStore store{&services};
    auto item = test::MakeUser(store, "u", "10.0.0.1");
    auto& user = static_cast<CUserItem&>(*item);
    UserForm form;
    user.GetForm(form);
    EXPECT_STREQ(form.address, "10.0.0.1");
    EXPECT_EQ(form.low, 0x0A000001u);
    // Switching to host name shows the all-ones address and no fixed address. TakeResolvedAddress
    // returns -1 while the offered address differs from the applied one and 0 once they match.
    // ApplyResolvedAddress makes the taken value the low address.
    form.byHostName = 1;
    SetFieldText(form.host, "pc1");
    user.SetFromForm(form);
    EXPECT_EQ(user.GetAddressText(), "255.255.255.255");
    EXPECT_FALSE(user.HasFixedAddress());
    EXPECT_EQ(user.TakeResolvedAddress(0x0A000002), -1);
    user.ApplyResolvedAddress();
    EXPECT_EQ(user.LowAddress(), 0x0A000002u);
    EXPECT_EQ(user.TakeResolvedAddress(0x0A000002), 0);
}

TEST(Items, GroupFormAndRangeHelpers) {
    HeadlessDirectoryServices services;
    CItemStore store{&services};
    auto outer = test::MakeGroup(store, "outer", "10.0.0.0", "10.0.0.255");
    auto inner = test::MakeGroup(store, "inner", "9.0.0.0", "10.0.0.20");
    EXPECT_EQ(inner->IsRangeOutside(outer.get()), -1);
    EXPECT_EQ(inner->ClampAddressRange(outer.get()), -1);
    EXPECT_EQ(inner->LowAddress(), 0x0A000000u);
    EXPECT_EQ(inner->HighAddress(), 0x0A000014u);
    EXPECT_EQ(inner->GetAddressText(), "10.0.0.0");
    EXPECT_EQ(inner->IsRangeOutside(outer.get()), 0);
    EXPECT_EQ(inner->ClampAddressRange(outer.get()), 0);
    EXPECT_EQ(inner->ClampAddressRange(nullptr), 0);
    GroupForm form;
    static_cast<CGroupItem&>(*inner).GetForm(form);
    EXPECT_EQ(form.hasRange, 1);
    EXPECT_STREQ(form.high, "10.0.0.20");
    // Clearing hasRange drops the range and the address text.
    form.hasRange = 0;
    static_cast<CGroupItem&>(*inner).SetFromForm(form);
    EXPECT_FALSE(inner->HasRange());
    EXPECT_EQ(inner->LowAddress(), 0u);
    EXPECT_EQ(inner->GetAddressText(), "");
}

TEST(Items, PasswordsThatCannotBeStoredAreRecognised) {
    char field[63] = "ordinary";
    // Ordinary text passes. Writing the four-byte pattern at offset 4 makes the same field fail
    // the check.
    EXPECT_TRUE(IsStorablePassword(field, sizeof field));
    PutU32LE(field, 4, 0x6D2B47C1);  // bytes C1 47 2B 6D at an aligned place
    EXPECT_FALSE(IsStorablePassword(field, sizeof field));
}

// ---------------------------------------------------------------------------------- stored records

TEST(StoredRecords, TakeAndApplyMirrorTheEngineFields) {
    // The exchange callback gets mode 1 to fill the record to be stored. Any other mode hands back
    // the record rebuilt from the stored bytes, counted in applies.
    EngineSettings engine{};
    SetFieldText(engine.ProviderName, "A provider name longer than thirty characters");
    engine.Timeout = 0;
    engine.RetryCall = 3;
    engine.Flags = 0x1 | 0x4 | 0x8;
    SetFieldText(engine.SMTPServer, "smtp.example.com");
    SetFieldText(engine.PathLogFile, "/var/log/kestrix.log");
    engine.intranet_first = 0x0A000000;
    engine.intranet_last = 0x0A0000FF;
    engine.intranet_mask = 0xFFFFFF00;
    EngineSettings applied{};
    int applies = 0;
    CStoreRecordPair pair;
    pair.SetExchange([&](int mode, EngineSettings& record) {
        if (mode == 1) record = engine;
        else {
            applied = record;
            ++applies;
        }
    });
    pair.ArchiveHook(true);
    const uint8_t* p = pair.Provider().Bytes();
    // The 31-byte name field keeps 30 characters and the terminator.
    EXPECT_EQ(std::string(FieldText(p + ProviderRecord::kNameAt, 31)), "A provider name longer than th");
    EXPECT_EQ(p[ProviderRecord::kTimeoutSetAt], 0);  // a timeout of 0 is "not set"
    EXPECT_EQ(GetU32LE(p, ProviderRecord::kRetryAt), 3u);
    EXPECT_EQ(p[ProviderRecord::kDialFlagAt], 1);
    EXPECT_EQ(p[ProviderRecord::kDnsOfflineAt], 0);
    EXPECT_EQ(GetU32LE(p, ProviderRecord::kPermanentAt), 1u);
    EXPECT_EQ(std::string(FieldText(pair.Servers().Bytes() + ServersRecord::kSmtpAt, 255)), "smtp.example.com");
    EXPECT_EQ(GetU32LE(pair.Servers().Bytes(), ServersRecord::kIntranetMaskAt), 0xFFFFFF00u);
    // The default port list comes filled in: entry 0 is 80 and entry 8 is 53.
    EXPECT_EQ(pair.DefaultPorts().Port(0), 80u);
    EXPECT_EQ(pair.DefaultPorts().Port(8), 53u);

    pair.ArchiveHook(false);
    ASSERT_EQ(applies, 1);
    // Flag 0x8 is not among the three provider flags, so the rebuilt record keeps only 0x1 and
    // 0x4.
    EXPECT_EQ(applied.Flags, 0x1 | 0x4);  // rebuilt from the three provider flags: bit 3 is gone
    EXPECT_STREQ(applied.ProviderName, "A provider name longer than th");
    EXPECT_STREQ(applied.SMTPServer, "smtp.example.com");
    EXPECT_STREQ(applied.PathLogFile, "/var/log/kestrix.log");
    EXPECT_EQ(applied.intranet_last, 0x0A0000FFu);
    EXPECT_EQ(pair.SettingsCopy().Flags, 0x1 | 0x4 | 0x8);  // the kept copy itself is not changed
}

TEST(StoredRecords, NewProviderRecordHasItsFirstFlagSet) {
    ProviderRecord record;
    EXPECT_EQ(record.Bytes()[0], 1);
    EXPECT_EQ(record.Bytes()[1], 0);
}

// ------------------------------------------------------------------------------------- tree walker

class WalkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        top = test::AddBelow(store, kNoNode, test::MakeCorporate(store, "Top"));
        a = test::AddBelow(store, top, test::MakeGroup(store, "A"));
        a1 = test::AddBelow(store, a, test::MakeGroup(store, "A1"));
        b = test::AddBelow(store, top, test::MakeGroup(store, "B"));
        b1 = test::AddBelow(store, b, test::MakeGroup(store, "B1"));
        for (TreeNode n : {a, b}) store.Tree().ItemOf(n)->SetInheritsSettings(0);
    }
    // Gives Top new flags, marks them changed and walks the tree from Top. A and B have settings
    // of their own and are asked about, while A1 and B1 follow their parents.
    void Push(int32_t flags) {
        CMemberItem* source = store.Tree().ItemOf(top);
        source->Options().flags = flags;
        source->MarkOptionsChanged();
        CTreeWalker walker(store.Tree(), source, top, &services);
        walker.PropagateChanges();
    }
    int32_t Flags(TreeNode n) { return store.Tree().ItemOf(n)->Options().flags; }

    // Records each path it is asked about and answers from the list by position. Once the list
    // runs out it repeats the last answer, and with an empty list it answers 1.
    struct ScriptedServices : HeadlessDirectoryServices {
        int AskPropagate(const std::string& path) override {
            asked.push_back(path);
            return answers.empty() ? 1 : answers[std::min(asked.size(), answers.size()) - 1];
        }
        std::vector<int> answers;
        std::vector<std::string> asked;
    } services;
    CItemStore store{&services};
    TreeNode top{}, a{}, a1{}, b{}, b1{};
};

TEST_F(WalkerTest, ApplyToAllAnswersOnceForTheWholeWalk) {
    services.answers = {4};
    Push(0x7);
    EXPECT_EQ(services.asked, (std::vector<std::string>{"Top\\A"}));
    for (TreeNode n : {a, a1, b, b1}) EXPECT_EQ(Flags(n), 0x7);
}

TEST_F(WalkerTest, SkipOneSkipsItsWholeSubtreeAndSkipAllStops) {
    // Answer 1 skips A together with A1 below it, and answer 2 lets B and B1 take the flags. On
    // the second push, answer 3 on the first question stops the walk, so B keeps 0x7 and no second
    // question is asked.
    services.answers = {1, 2};
    Push(0x7);
    // A skipped item keeps the default flags 0x3FFF.
    EXPECT_EQ(Flags(a), 0x3FFF);
    EXPECT_EQ(Flags(a1), 0x3FFF);  // below a skipped item, even though it follows its parent
    EXPECT_EQ(Flags(b), 0x7);
    EXPECT_EQ(Flags(b1), 0x7);
    services.asked.clear();
    services.answers = {3};
    Push(0x9);
    EXPECT_EQ(services.asked.size(), 1u);
    EXPECT_EQ(Flags(b), 0x7);
}

TEST_F(WalkerTest, ConfirmAndPropagateMakesTheSubtreeFollow) {
    services.SetNextAnswer(kAnswerOk);
    CMemberItem* source = store.Tree().ItemOf(top);
    source->Options().flags = 0x11;
    CTreeWalker walker(store.Tree(), source, top, &services);
    // With the OK answer queued, ConfirmAndPropagate asks no per-node question. Every node below
    // Top takes 0x11, follows its parent again and shows image 1.
    walker.ConfirmAndPropagate();
    EXPECT_TRUE(services.asked.empty());
    for (TreeNode n : {a, a1, b, b1}) {
        EXPECT_EQ(Flags(n), 0x11);
        EXPECT_EQ(store.Tree().ItemOf(n)->InheritsSettings(), 1);
        EXPECT_EQ(store.Tree().Image(n), 1);
    }
    std::string path;
    // The path is built from node names joined by backslashes, so the top node alone gives Top and
    // the walk above gave Top\A. With no node, GetNodePath returns -607.
    EXPECT_EQ(walker.GetNodePath(path, top), 0);
    EXPECT_EQ(path, "Top");
    EXPECT_EQ(walker.GetNodePath(path, kNoNode), -607);
}

}  // namespace
}  // namespace kx
