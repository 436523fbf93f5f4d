/*
 * Checks the account identifiers, the descriptor list rules and the securing of the registry file
 * with GoogleTest. The first three tests need no privileges. The fixture creates a fresh file with
 * mode 0644 for each test, under the directory named by an environment variable or under /tmp, and
 * removes it afterwards. The one test that changes the file's owner skips unless it runs as uid 0.
 */
#include "platform/security/security.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

TEST(AccountSid, TextFormsAndNames) {
    EXPECT_EQ(AccountSid::Administrators().text(), "S-1-5-32-544");
    EXPECT_EQ(AccountSid::Everyone().text(), "S-1-1-0");
    EXPECT_EQ(AccountSid::System().name(), "SYSTEM");
    EXPECT_EQ(AccountSid::FromText("S-1-5-32-544")->name(), "Administrators");
    EXPECT_EQ(AccountSid::FromText("S-1-1-0"), AccountSid::Everyone());
    EXPECT_EQ(AccountSid::FromName("everyone"), AccountSid::Everyone());
    // Depends on uid 0 being named root in the passwd database; FromName yields ForUid(0), not
    // Administrators.
    EXPECT_EQ(AccountSid::FromName("root"), AccountSid::ForUid(0));
    EXPECT_EQ(AccountSid::ForUid(0).name(), "root");
    // 4294967295 is the largest subauthority accepted; the list below shows 4294967296 rejected.
    EXPECT_EQ(AccountSid::FromText("S-1-5-21-4294967295")->text(), "S-1-5-21-4294967295");
    auto unknown = AccountSid::FromText("S-1-5-21-1-2-3-1001");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->name(), "Unknown Account");
    EXPECT_EQ(unknown->domain(), "Unknown Domain");
    // Each one fails a different check: too short, wrong revision or letter, nothing after a dash,
    // an empty number, an authority over 255, overflow, a trailing space or a non-digit.
    for (const char* bad : {"", "S-1", "S-1-", "S-2-5", "X-1-5", "S-1-5-", "S-1-5--3", "S-1-256", "S-1-5-4294967296",
                            "S-1-5-32-544 ", "S-1-5-a"})
        EXPECT_FALSE(AccountSid::FromText(bad)) << bad;
    EXPECT_FALSE(AccountSid::FromName("kestrix-no-such-account"));
    EXPECT_FALSE(AccountSid::FromName(""));
    EXPECT_EQ(AccountSid::Administrators().FileOwnerUid(), std::optional<uint32_t>(0));
    EXPECT_EQ(AccountSid::ForUid(1234).FileOwnerUid(), std::optional<uint32_t>(1234));
    EXPECT_FALSE(AccountSid::Everyone().FileOwnerUid());
}

TEST(SecurityDesc, ListRulesAndRebuildOrder) {
    SecurityDesc d;
    d.AddAllowed(AccountSid::Administrators(), GENERIC_ALL);
    d.AddAllowed(AccountSid::Administrators(), GENERIC_READ);  // the same account again
    EXPECT_EQ(d.status(), kSecurityInvalidData);
    ASSERT_EQ(d.allowed().size(), 1u);
    EXPECT_EQ(d.allowed()[0].mask, GENERIC_ALL);
    d.AddAllowed(AccountSid::Everyone(), GENERIC_READ);
    d.AddDenied(AccountSid::ForUid(1000), GENERIC_WRITE);
    d.AddDenied(AccountSid::System(), GENERIC_ALL);
    // Each successful add resets the status to ok, so it reflects only the last call and not the
    // earlier duplicate.
    EXPECT_EQ(d.status(), kSecurityOk);
    // Denied entries first, then allowed, each in insertion order.
    const auto& acl = d.accessList();
    ASSERT_EQ(acl.size(), 4u);
    EXPECT_EQ(acl[0].type, 1);
    EXPECT_EQ(acl[0].account, AccountSid::ForUid(1000));
    EXPECT_EQ(acl[1].account, AccountSid::System());
    EXPECT_EQ(acl[2].type, 0);
    EXPECT_EQ(acl[2].account, AccountSid::Administrators());
    EXPECT_EQ(acl[3].account, AccountSid::Everyone());

    d.RemoveAllowed(AccountSid::System());  // not in the allowed list
    EXPECT_EQ(d.status(), kSecurityInvalidData);
    EXPECT_EQ(d.accessList().size(), 4u);
    // FromName maps "SYSTEM" to System(), which sits in the denied list.
    EXPECT_TRUE(d.RemoveDeniedByName("SYSTEM"));
    EXPECT_EQ(d.accessList().size(), 3u);
    // A failed lookup leaves the lists untouched.
    EXPECT_FALSE(d.AddAllowedByName("kestrix-no-such-account", GENERIC_ALL));
    EXPECT_EQ(d.status(), kSecurityNoneMapped);
    EXPECT_EQ(d.accessList().size(), 3u);
    d.ClearAllowed();
    d.ClearDenied();
    EXPECT_TRUE(d.accessList().empty());
}

TEST(SecurityDesc, ParseDropsUnknownEntryTypesAndDumps) {
    SecurityDesc d;
    // The type 1 entry becomes denied and the type 2 entry is dropped.
    d.Parse(AccountSid::Administrators(), {{0, AccountSid::Everyone(), GENERIC_READ},
                                           {2, AccountSid::System(), GENERIC_ALL},  // audit-like: dropped
                                           {1, AccountSid::ForUid(0), GENERIC_WRITE}});
    EXPECT_EQ(d.allowed().size(), 1u);
    EXPECT_EQ(d.denied().size(), 1u);
    EXPECT_EQ(d.accessList().size(), 2u);
    const char* base = getenv("KESTRIX_TEST_TMP");
    mkdir(base && *base ? base : "/tmp", 0755);
    // The pid in the name keeps concurrent runs from sharing a path.
    const std::string path = std::string(base && *base ? base : "/tmp") + "/dump." + std::to_string(getpid());
    ASSERT_TRUE(d.DumpToFile(path));
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    unlink(path.c_str());
    EXPECT_NE(text.str().find("Owner: BUILTIN\\Administrators (S-1-5-32-544)"), std::string::npos);
    EXPECT_NE(text.str().find("Access: "), std::string::npos);
    // Two spaces: the padded "denied " followed by the separator.
    EXPECT_NE(text.str().find("denied  0x40000000"), std::string::npos);
    EXPECT_LT(text.str().find("denied"), text.str().find("allowed"));
    // The stream cannot be opened, so DumpToFile returns false before writing.
    EXPECT_FALSE(d.DumpToFile("/nonexistent-dir/x"));
}

class RegistryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = getenv("KESTRIX_TEST_TMP");
        mkdir(base && *base ? base : "/tmp", 0755);
        file_ = std::string(base && *base ? base : "/tmp") + "/Kestrix.reg." + std::to_string(getpid());
        // The content is never parsed; only the file's existence, owner and mode matter.
        std::ofstream(file_) << "[Software\\Vasker]\n";
        // 0644 differs from the 0600 that Apply sets, so the tests can tell whether the file was
        // changed.
        chmod(file_.c_str(), 0644);
    }
    void TearDown() override { unlink(file_.c_str()); }
    mode_t Mode() {
        struct stat st {};
        stat(file_.c_str(), &st);
        // Masks off the file-type bits so the modes compare as plain permissions.
        return st.st_mode & 07777;
    }
    uid_t Owner() {
        struct stat st {};
        stat(file_.c_str(), &st);
        return st.st_uid;
    }
    std::string file_;
};

TEST_F(RegistryFileTest, NonAdministratorTouchesNothing) {
    EXPECT_EQ(SecureProductRegistryKeys(file_, false), kSecurityOk);
    EXPECT_EQ(Mode(), 0644u);
}

TEST_F(RegistryFileTest, AdministratorGetsTheFileWithOwnerOnlyAccess) {
    if (!IsUserAdministrator()) GTEST_SKIP() << "needs uid 0";
    // A non-root owner, so Load reads it as ForUid rather than Administrators.
    ASSERT_EQ(chown(file_.c_str(), 65534, 65534), 0);
    RegKeySecurity before(file_, "Software\\Vasker");
    EXPECT_EQ(before.owner(), AccountSid::ForUid(65534));
    // All 56 keys pass, and each Apply repeats chown and chmod on the same file.
    EXPECT_EQ(SecureProductRegistryKeys(file_, true), kSecurityOk);
    EXPECT_EQ(Owner(), 0u);
    EXPECT_EQ(Mode(), 0600u);
    RegKeySecurity after(file_, "Software\\Vasker\\Orvane");
    // Load now reads uid 0 back as Administrators.
    EXPECT_EQ(after.owner(), AccountSid::Administrators());
}

TEST_F(RegistryFileTest, BadArgumentsAndMissingFiles) {
    RegKeySecurity noKey(file_, "");
    EXPECT_EQ(noKey.status(), kSecurityInvalidParameter);
    // The constructor skipped Load, so Apply fails its own check of the paths.
    EXPECT_EQ(noKey.Apply(), kSecurityInvalidParameter);
    RegKeySecurity missing(file_ + ".none", "Software\\Vasker");
    EXPECT_EQ(missing.status(), kSecurityFileNotFound);
    // Every key fails the same way in its constructor, and no Apply runs to overwrite the status.
    EXPECT_EQ(SecureProductRegistryKeys(file_ + ".none", true), kSecurityFileNotFound);
    RegKeySecurity everyone(file_, "Software\\Vasker");
    everyone.SetOwner(AccountSid::Everyone());  // no file owner stands for it
    // Everyone has no FileOwnerUid, so Apply returns before chown and chmod and the mode stays
    // 0644.
    EXPECT_EQ(everyone.Apply(), kSecurityNoneMapped);
    EXPECT_EQ(Mode(), 0644u);
    EXPECT_EQ(ProductRegistryKeys().size(), 56u);
    EXPECT_EQ(ProductRegistryKeys()[6], "Software\\Vasker\\Orvane\\Protocols\\Port_0");
}

}  // namespace
}  // namespace kx
