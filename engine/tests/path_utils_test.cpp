#include "engine/core/path_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "engine/tests/support/temp_home.h"
#include "platform/base/home.h"

namespace kx {
namespace {

using test::FileExists;
using test::ReadFile;
using test::TempHome;
using test::WriteFile;

TEST(GetProgramDirectory, HomeWithRoomForAName) {
    TempHome home;
    char buf[512];
    std::memset(buf, 'x', sizeof buf);
    int n = GetProgramDirectory(sizeof buf, buf);
    EXPECT_EQ(n, static_cast<int>(home.Dir().size()));
    EXPECT_EQ(std::string(buf), home.Dir());

    // Too long for the buffer minus room for a 13-character name: 0 and the buffer untouched.
    char small[16];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(GetProgramDirectory(sizeof small, small), 0);
    EXPECT_EQ(small[0], 'x');

    // Exactly size - 14 characters still fits.
    size_t size = home.Dir().size() + 14;
    std::string exact(size, 'x');
    EXPECT_EQ(GetProgramDirectory(size, exact.data()), static_cast<int>(home.Dir().size()));
    EXPECT_EQ(GetProgramDirectory(size - 1, exact.data()), 0);
}

TEST(GetAddressBookPath, InTheHome) {
    TempHome home;
    char buf[260];
    GetAddressBookPath(buf);
    EXPECT_EQ(std::string(buf), home.Path("KestrixWAB.wab"));
}

TEST(CopyFileIfDifferent, CopiesAndKeepsCallerStrings) {
    TempHome home;
    std::string src = home.Path("Source.txt"), dst = home.Path("dest.txt");
    WriteFile(src, "payload");
    WriteFile(dst, "old content that is longer");
    std::string srcCopy = src, dstCopy = dst;
    EXPECT_EQ(CopyFileIfDifferent(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(ReadFile(dst), "payload");
    EXPECT_EQ(src, srcCopy);  // never upper-cased in place
    EXPECT_EQ(dst, dstCopy);
}

TEST(CopyFileIfDifferent, SameFileIsLeftAlone) {
    TempHome home;
    std::string src = home.Path("a.txt");
    WriteFile(src, "keep me");
    // Same text ignoring case: nothing copied.
    std::string upper = home.Dir() + "/A.TXT";
    EXPECT_EQ(CopyFileIfDifferent(src.c_str(), upper.c_str()), 0);
    EXPECT_FALSE(FileExists(upper));
    // Another spelling of the same file: copying would truncate the source before reading it.
    std::string other = home.Dir() + "/./a.txt";
    EXPECT_EQ(CopyFileIfDifferent(src.c_str(), other.c_str()), 0);
    EXPECT_EQ(ReadFile(src), "keep me");
}

TEST(CopyFileIfDifferent, Failures) {
    TempHome home;
    std::string missing = home.Path("missing"), dst = home.Path("d");
    EXPECT_EQ(CopyFileIfDifferent(missing.c_str(), dst.c_str()), 1);
    EXPECT_FALSE(FileExists(dst));
    WriteFile(home.Path("s"), "x");
    std::string noDir = home.Path("no/such/dir/file");
    EXPECT_EQ(CopyFileIfDifferent(home.Path("s").c_str(), noDir.c_str()), 1);
}

TEST(DeleteDirectoryTree, RemovesEverythingButFollowsNoLink) {
    TempHome home;
    std::string outside = home.Path("outside");
    mkdir(outside.c_str(), 0755);
    WriteFile(outside + "/keep", "k");
    std::string tree = home.Path("tree");
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/sub").c_str(), 0755);
    mkdir((tree + "/sub/deeper").c_str(), 0755);
    WriteFile(tree + "/f1", "1");
    WriteFile(tree + "/sub/deeper/f2", "2");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    EXPECT_EQ(DeleteDirectoryTree(tree.c_str()), 0);
    EXPECT_FALSE(FileExists(tree));
    EXPECT_TRUE(FileExists(outside + "/keep"));
    EXPECT_EQ(DeleteDirectoryTree(tree.c_str()), 1);  // already gone
}

}  // namespace
}  // namespace kx
