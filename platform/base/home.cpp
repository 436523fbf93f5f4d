/*
 * Works out the program's home folder and turns Windows-style relative names into paths under it.
 * ResolveHomeDir tries sources in turn: the command-line value, $KESTRIX_HOME, a fixed folder for
 * root, then a folder under the user's home. HomeDir resolves on first use and caches the result
 * behind a mutex, and SetHomeDir replaces the cached value whenever it is called. JoinPath splits
 * on either separator, and HomePath joins onto HomeDir.
 */
#include "platform/base/home.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace kx {

namespace {
std::mutex g_homeMu;
std::optional<std::string> g_home;

// Stops at one character, so "/" stays "/" rather than becoming empty; "/a//" gives "/a".
std::string StripTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string UserHome() {
    // An empty HOME is treated as unset and falls through to the passwd entry.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    struct passwd pw {};
    struct passwd* out = nullptr;
    char buf[4096];
    // With a fixed 4096-byte buffer, getpwuid_r fails on an entry that does not fit. That failure,
    // a missing entry or a null pw_dir all end in the "/tmp" fallback.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir) return out->pw_dir;
    return "/tmp";
}
}  // namespace

std::string ResolveHomeDir(const std::optional<std::string>& cliValue) {
    if (cliValue && !cliValue->empty()) return StripTrailingSlashes(*cliValue);
    if (const char* env = std::getenv("KESTRIX_HOME"); env && *env) return StripTrailingSlashes(env);
    if (geteuid() == 0) return "/var/lib/kestrix";
    return StripTrailingSlashes(UserHome()) + "/.local/share/kestrix";
}

void SetHomeDir(const std::string& dir) {
    std::lock_guard<std::mutex> g(g_homeMu);
    g_home = StripTrailingSlashes(dir);
}

std::string HomeDir() {
    std::lock_guard<std::mutex> g(g_homeMu);
    // Resolution happens under the lock, so concurrent first calls resolve only once and all see
    // the same value.
    if (!g_home) g_home = ResolveHomeDir();
    return *g_home;
}

std::string JoinPath(std::string_view base, std::string_view winRelative) {
    std::string out(base);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    size_t i = 0;
    while (i < winRelative.size()) {
        // Either separator ends a component, and i = j + 1 skips it. When j == i the component is
        // empty and dropped, so "\FAXsrv\\CoverPage\" yields just FAXsrv and CoverPage.
        size_t j = winRelative.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = winRelative.size();
        if (j > i) {
            // An empty base gets no leading slash, so "" with "\a\b" gives the relative "a/b".
            if (!out.empty() && out.back() != '/') out.push_back('/');
            out.append(winRelative.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

std::string HomePath(std::string_view winRelative) { return JoinPath(HomeDir(), winRelative); }

}  // namespace kx
