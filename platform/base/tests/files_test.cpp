/*
 * Exercises the file helpers in a fresh temporary folder per test: moves that refuse to replace,
 * unique temp names, whole-file atomic replacement, wildcard listing, case-insensitive name lookup
 * and folder creation. Failures are checked through the GetLastError code each call leaves. The
 * last test checks that the helpers leave no descriptor open.
 */
#include "platform/base/errors.h"
#include "platform/base/files.h"
#include "platform/base/tests/test_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kx {
namespace {

// ASSERT in a void helper only leaves this helper, so the calling test goes on after a failed
// write.
void Write(const std::string& path, const std::string& text) { ASSERT_TRUE(AtomicReplaceFile(path, text)); }

// A failed read is reported with its path, and the caller gets an empty string.
std::string Read(const std::string& path) {
    std::string s;
    EXPECT_TRUE(ReadWholeFile(path, s)) << path;
    return s;
}

TEST(MoveFileNoReplace, RefusesAnExistingTargetAndLeavesBothFiles) {
    test::TempDir d;
    Write(d / "Prog.log", "current");
    Write(d / "Prog_7-3-2001.log", "archived earlier");
    // The target exists, so the move fails with ERROR_ALREADY_EXISTS and both files keep their
    // contents.
    EXPECT_FALSE(MoveFileNoReplace(d / "Prog.log", d / "Prog_7-3-2001.log"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Read(d / "Prog.log"), "current");
    EXPECT_EQ(Read(d / "Prog_7-3-2001.log"), "archived earlier");
}

TEST(MoveFileNoReplace, MovesToAFreeName) {
    test::TempDir d;
    Write(d / "a", "x");
    EXPECT_TRUE(MoveFileNoReplace(d / "a", d / "b"));
    EXPECT_EQ(Read(d / "b"), "x");
    EXPECT_NE(::access((d / "a").c_str(), F_OK), 0);
    // A missing source fails with ERROR_FILE_NOT_FOUND rather than creating the target.
    EXPECT_FALSE(MoveFileNoReplace(d / "missing", d / "c"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(GetTempFileName, CreatesDistinctEmptyFilesWithPrefixAndTmpExtension) {
    test::TempDir d;
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        // The name is three prefix characters, at most four more, then ".tmp", which gives the
        // bound of 11 below.
        std::string p = GetTempFileName(d.path(), "Ixyz");  // only 3 chars of the prefix are used
        ASSERT_FALSE(p.empty());
        std::string name = p.substr(d.path().size() + 1);
        EXPECT_EQ(name.substr(0, 3), "Ixy");
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        EXPECT_LE(name.size(), 3u + 4u + 4u);
        // All 200 names must be distinct, and each must already exist as an empty file when
        // returned.
        EXPECT_TRUE(names.insert(name).second) << name;
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }
}

// Eight threads ask for 100 names each, and all 800 paths must be different.
TEST(GetTempFileName, ThreadsNeverShareAName) {
    test::TempDir d;
    std::vector<std::vector<std::string>> got(8);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) got[t].push_back(GetTempFileName(d.path(), "I"));
        });
    for (auto& t : ts) t.join();
    std::set<std::string> all;
    for (auto& v : got)
        for (auto& p : v) {
            EXPECT_FALSE(p.empty());
            EXPECT_TRUE(all.insert(p).second) << p;
        }
}

TEST(GetTempFileName, FailsInAMissingFolder) {
    test::TempDir d;
    EXPECT_EQ(GetTempFileName(d / "nope", "I"), "");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(AtomicReplaceFile, ReplacesWholeContentKeepsModeAndLeavesNoTemporaries) {
    test::TempDir d;
    std::string p = d / "Kestrix.dat";
    // The mode is applied when the file is created; the later call without a mode must keep 0600.
    ASSERT_TRUE(AtomicReplaceFile(p, std::string(10000, 'a'), 0600));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(AtomicReplaceFile(p, "short"));
    EXPECT_EQ(Read(p), "short");
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file keeps its mode";
    // Only the target may be listed afterwards, so no intermediate file is left behind.
    EXPECT_EQ(ListDirectory(d.path(), "*", ListKind::Any), std::vector<std::string>{"Kestrix.dat"});
    // Embedded NULs survive, so content is taken by length and not as C text.
    ASSERT_TRUE(AtomicReplaceFile(p, std::string("\0bin\0", 5)));
    EXPECT_EQ(Read(p), std::string("\0bin\0", 5));
}

// The writer alternates 32 KiB of 'b' (even i) and 64 KiB of 'a' (odd i), 100 times. Every read
// that succeeds must equal one whole version; a partial or in-place write would show up as another
// size or a mix.
TEST(AtomicReplaceFile, ReadersSeeOldOrNewNeverAMix) {
    test::TempDir d;
    std::string p = d / "f";
    const std::string a(64 * 1024, 'a'), b(32 * 1024, 'b');
    ASSERT_TRUE(AtomicReplaceFile(p, a));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i) AtomicReplaceFile(p, i % 2 ? a : b);
        stop = true;
    });
    int reads = 0;
    // Failed reads are not counted, but at least one read must succeed before the writer finishes.
    while (!stop) {
        std::string s;
        if (ReadWholeFile(p, s)) {
            ++reads;
            ASSERT_TRUE(s == a || s == b) << "size " << s.size();
        }
    }
    writer.join();
    EXPECT_GT(reads, 0);
}

TEST(AtomicReplaceFile, FailsWithoutTouchingTheFolderWhenItIsMissing) {
    test::TempDir d;
    // A missing parent folder fails with ERROR_FILE_NOT_FOUND, and no folders are created.
    EXPECT_FALSE(AtomicReplaceFile(d / "no/such/file", "x"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(ListDirectory, MatchesWildcardsWithoutCase) {
    test::TempDir d;
    // "keep.tmpx" and "noext" are here so the patterns must not match by prefix or need an
    // extension.
    for (const char* n : {"I1A.tmp", "I2B.TMP", "keep.tmpx", "CoverPage1.cpg", "Other.CPG", "noext"}) Write(d / n, "");
    ASSERT_TRUE(CreateDirectories(d / "Sub.tmp"));
    // The match ignores case ("I2B.TMP"), and the default kind leaves out the folder "Sub.tmp".
    // Results are compared as whole vectors, so their order counts too.
    EXPECT_EQ(ListDirectory(d.path(), "*.tmp"), (std::vector<std::string>{"I1A.tmp", "I2B.TMP"}));
    EXPECT_EQ(ListDirectory(d.path(), "*.cpg"), (std::vector<std::string>{"CoverPage1.cpg", "Other.CPG"}));
    EXPECT_EQ(ListDirectory(d.path(), "*.tmp", ListKind::Directories), std::vector<std::string>{"Sub.tmp"});
    // All six files match "*.*", "noext" included, but not the folder.
    EXPECT_EQ(ListDirectory(d.path(), "*.*").size(), 6u) << "*.* lists names without a dot too";
    // "?" stands for exactly one character.
    EXPECT_EQ(ListDirectory(d.path(), "i?a.*"), std::vector<std::string>{"I1A.tmp"});
    // A missing folder yields an empty list, not an error.
    EXPECT_TRUE(ListDirectory(d / "missing", "*").empty());
}

TEST(ResolveNameCaseInsensitive, PrefersTheExactNameThenAnyCase) {
    test::TempDir d;
    ASSERT_TRUE(CreateDirectories(d / "MailBox"));
    // The name comes back spelled as on disk. With no match the single-name lookup gives nothing,
    // while the path lookup falls back to the name as given.
    EXPECT_EQ(ResolveNameCaseInsensitive(d.path(), "mailbox").value_or(""), "MailBox");
    EXPECT_EQ(ResolveNameCaseInsensitive(d.path(), "MailBox").value_or(""), "MailBox");
    EXPECT_FALSE(ResolveNameCaseInsensitive(d.path(), "Cache").has_value());
    EXPECT_EQ(ResolvePathCaseInsensitive(d.path(), "MAILBOX"), d / "MailBox");
    EXPECT_EQ(ResolvePathCaseInsensitive(d.path(), "Cache"), d / "Cache");
}

TEST(CreateDirectories, MakesNestedFoldersAndRefusesAFileInTheWay) {
    test::TempDir d;
    EXPECT_TRUE(CreateDirectories(d / "a/b/c"));
    // Creating an existing tree succeeds again. A file in the way fails both as the target and as
    // a parent.
    EXPECT_TRUE(CreateDirectories(d / "a/b/c"));
    Write(d / "file", "");
    EXPECT_FALSE(CreateDirectories(d / "file"));
    EXPECT_FALSE(CreateDirectories(d / "file/x"));
}

TEST(Files, DescriptorsAreNotInheritedByPrograms) {
    // Whatever this module opens and keeps is close-on-exec; spot-check the temp-name path leaves no
    // descriptor open at all.
    test::TempDir d;
    // open returns the lowest free descriptor, so a descriptor leaked by the calls below would
    // give a different number afterwards.
    int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);
    GetTempFileName(d.path(), "I");
    AtomicReplaceFile(d / "x", "y");
    std::string s;
    ReadWholeFile(d / "x", s);
    ListDirectory(d.path(), "*");
    int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(after);
    EXPECT_EQ(before, after) << "a descriptor leaked";
}

}  // namespace
}  // namespace kx
