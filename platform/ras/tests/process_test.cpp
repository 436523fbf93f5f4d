/*
 * Checks how a command line is split into arguments and how SpawnProcess reports, through its
 * error field, a program that did not start. It also checks that a child spawned with false is
 * left for the caller to reap with waitpid.
 */
#include "platform/ras/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>

namespace kx {
namespace {

TEST(CommandLine, SplitsLikeTheWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog", {"prog"}},
        {"  prog  a\tb ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" -v", {"C:\\Program Files\\x.exe", "-v"}},
        {"a\"b c\"d", {"ab cd"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"empty \"\" arg", {"empty", "", "arg"}},
        {"unterminated \"quote here", {"unterminated", "quote here"}},
    };
    // Quotes group blanks and vanish wherever they appear, a backslash before a quote gives a
    // literal quote, "" gives an empty argument, and an unterminated quote runs to the end of the
    // line.
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// An empty argument list gives EINVAL, and a missing program gives ENOENT whether it is named bare
// or by path. FindProgram refuses a file that is not executable.
TEST(Spawn, ReportsWhyAProgramDidNotStart) {
    EXPECT_EQ(SpawnProcess({}, false).error, EINVAL);
    EXPECT_EQ(SpawnProcess({"kestrix-no-such-program"}, true).error, ENOENT);
    EXPECT_EQ(SpawnProcess({"/etc/hostname-none"}, false).error, ENOENT);
    EXPECT_EQ(FindProgram("sh").empty(), false);
    EXPECT_EQ(FindProgram("/etc/passwd"), "");  // not executable
}

TEST(Spawn, AttachedChildReturnsItsStatus) {
    SpawnOutcome o = SpawnProcess({"/bin/sh", "-c", "exit 7"}, false);
    ASSERT_EQ(o.error, 0);
    ASSERT_GT(o.pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(o.pid, &status, 0), o.pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(SpawnProcess({"/bin/true"}, true).error, 0);
}

}  // namespace
}  // namespace kx
