/*
 * Checks that JoinPath turns Windows-style literals into paths, that the home sources take
 * precedence in the order given, and that SetHomeDir overrides resolution and feeds HomePath.
 */
#include "platform/base/home.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kx {
namespace {

TEST(JoinPath, TurnsWindowsRelativeLiteralsIntoPaths) {
    struct Case {
        const char* base;
        const char* rel;
        const char* want;
    } cases[] = {
        {"/h", "\\Cache\\database.db", "/h/Cache/database.db"},
        {"/h/", "\\HTTPsrv", "/h/HTTPsrv"},
        {"/h", "Kestrix.dat", "/h/Kestrix.dat"},
        {"/h", "\\FAXsrv\\\\CoverPage\\", "/h/FAXsrv/CoverPage"},
        {"/h", "VASKER/VASKER.CFG", "/h/VASKER/VASKER.CFG"},
        {"/h", "", "/h"},
        {"/", "\\x", "/x"},
        {"", "\\a\\b", "a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinPath(c.base, c.rel), c.want) << c.base << " + " << c.rel;
}

TEST(HomeDir, OptionBeatsEnvironmentBeatsDefault) {
    const char* saved = std::getenv("KESTRIX_HOME");
    // The value is copied before setenv, since setenv may invalidate the pointer getenv returned.
    std::string savedCopy = saved ? saved : "";
    ::setenv("KESTRIX_HOME", "/env/home/", 1);
    EXPECT_EQ(ResolveHomeDir(std::string("/cli/home")), "/cli/home");
    // An empty option counts as absent, so the environment value wins, with its trailing slash
    // dropped.
    EXPECT_EQ(ResolveHomeDir(std::string("")), "/env/home");
    EXPECT_EQ(ResolveHomeDir(), "/env/home");
    ::unsetenv("KESTRIX_HOME");
    // The default depends on the effective user, so only the branch for the running user is
    // checked.
    if (::geteuid() == 0) {
        EXPECT_EQ(ResolveHomeDir(), "/var/lib/kestrix");
    } else {
        const char* home = std::getenv("HOME");
        std::string savedHome = home ? home : "";
        ::setenv("HOME", "/home/u", 1);
        EXPECT_EQ(ResolveHomeDir(), "/home/u/.local/share/kestrix");
        if (home) ::setenv("HOME", savedHome.c_str(), 1);
    }
    if (saved) ::setenv("KESTRIX_HOME", savedCopy.c_str(), 1);

    // This sets the process-wide home, and later tests in the same process see it.
    SetHomeDir("/tmp/kx-home/");
    EXPECT_EQ(HomeDir(), "/tmp/kx-home");
    EXPECT_EQ(HomePath("\\MailBox"), "/tmp/kx-home/MailBox");
}

}  // namespace
}  // namespace kx
