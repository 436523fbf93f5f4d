// A fresh folder per test under $KESTRIX_TEST_TMP (or /tmp), removed afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kx::test {

// Each instance owns a unique folder made by mkdtemp, and its destructor removes the whole tree,
// ignoring errors.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("KESTRIX_TEST_TMP");
        std::filesystem::path root = base && *base ? base : "/tmp";
        std::filesystem::create_directories(root);
        std::string tmpl = (root / "kx-XXXXXX").string();
        // A constructor cannot use ASSERT, so failure aborts. mkdtemp fills in the XXXXXX of tmpl
        // in place.
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // Joins with one slash and does no normalisation, so "a/b" gives a nested path.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace kx::test
