// Mailbox names come from clients (IMAP CREATE, SELECT, RENAME): none may reach outside the store, and a
// refused name changes nothing on disk.
#include <gtest/gtest.h>

#include "mail/store/mbx_store.h"
#include "mail/tests/support/store_fixture.h"

using namespace kx::mail;
using namespace kx::mailtest;

namespace {

using MailboxNames = StoreTest;

// Covers the names "." and "..", empty components (a doubled backslash or a trailing one), forward
// slashes, blank names, absolute paths and names with an embedded NUL. The NUL names are built
// with an explicit length, because a plain literal would end at the NUL.
const std::string kHostile[] = {
    "..",
    "\\..",
    "..\\bob\\INBOX",
    "\\anna\\..\\bob\\INBOX",
    "\\anna\\..",
    "\\anna\\.\\INBOX",
    ".",
    "\\.",
    "\\anna\\\\INBOX",
    "\\anna\\INBOX\\",
    "anna/INBOX",
    "../outside",
    "/etc",
    "\\anna\\..\\..\\..\\etc",
    std::string("anna\0..", 7),
    std::string("anna\\IN\0BOX", 11),
    "",
    "\\",
    "   ",
    "\\\\",
};

TEST_F(MailboxNames, HostileNamesAreRefusedAndNothingChanges) {
    makeDir(root() + "/anna");
    makeDir(root() + "/bob");
    QVMbx* bob = list_->OpenMbxByName("\\bob\\INBOX", true);
    ASSERT_NE(bob, nullptr);
    Store(bob, {"Subject: private\r\n"});
    bob->Release();
    makeDir(home_ / "outside");
    auto before = snapshotTree(home_.path());

    for (const auto& name : kHostile) {
        SCOPED_TRACE(testing::PrintToString(name));
        for (bool create : {false, true}) {
            // Refusal is checked both with and without creation, so a hostile name can neither
            // find a folder nor make one.
            QVMbx* m = list_->OpenMbxByName(name, create);
            EXPECT_EQ(m, nullptr);
            if (m) m->Release();
        }
        // Also checked as a rename target and a removal target. The real \bob\INBOX must survive
        // these calls unchanged.
        EXPECT_FALSE(list_->RenameMbx("\\bob\\INBOX", name));
        EXPECT_FALSE(list_->RemoveMbx(name));
    }
    // A hostile source name is refused as well, so no mailbox can be moved out from under another
    // user.
    EXPECT_FALSE(list_->RenameMbx("..\\bob\\INBOX", "\\anna\\stolen"));
    // Trace lines aside, not one file anywhere under the home was added, changed or removed.
    auto after = snapshotTree(home_.path());
    std::erase_if(before, [](auto& e) { return e.first == "store.trc"; });
    std::erase_if(after, [](auto& e) { return e.first == "store.trc"; });
    EXPECT_EQ(after, before);
}

TEST_F(MailboxNames, OrdinaryNamesStillWork) {
    makeDir(root() + "/anna");
    // Components that are merely made of dots, as "..." or ".hidden", or that contain a space, are
    // accepted, as is a name without its leading backslash.
    for (const char* name : {"\\anna\\INBOX", "anna\\Work", "\\anna\\Work\\Old", "\\anna\\...", "\\anna\\a b",
                             "\\anna\\.hidden"}) {
        QVMbx* m = list_->OpenMbxByName(name, true);
        EXPECT_NE(m, nullptr) << name;
        if (m) m->Release();
    }
    std::vector<std::string> parts;
    // Surrounding spaces are trimmed and the leading backslash yields no empty part.
    EXPECT_TRUE(QVMbxList::SplitMbxName("  \\anna\\Work\\Old  ", parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"anna", "Work", "Old"}));
}

}  // namespace
