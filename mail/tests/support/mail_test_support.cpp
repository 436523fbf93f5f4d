/*
 * Implements the mail test helpers. TempHome makes a unique folder, sets it as the process home
 * and deletes it on destruction. The byte builders lay out little-endian 32-bit fields for
 * hand-made store records, and the file helpers read, write, test and list whole files for
 * before-and-after comparisons.
 */
#include "mail/tests/support/mail_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/home.h"

namespace kx::mailtest {

TempHome::TempHome() {
    const char* base = std::getenv("KESTRIX_TEST_TMP");
    // An unset or empty KESTRIX_TEST_TMP falls back to /tmp.
    std::filesystem::path root = base && *base ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string tmpl = (root / "kx-mail-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl then names the created folder; if none can be
    // made, the process aborts.
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
    kx::SetHomeDir(path_);
}

TempHome::~TempHome() {
    std::error_code ec;
    // Owner rights on the top folder are restored first so that remove_all can delete inside it;
    // errors land in ec and are ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    // Least significant byte first: le32(0x01020304) yields the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string record(uint32_t type, std::string_view data) {
    // Twelve header bytes, then the data; the length field counts the data only.
    return le32(1234321) + le32(type) + le32(static_cast<uint32_t>(data.size())) + std::string(data);
}

std::string wordRecord(uint32_t type, uint32_t value) { return record(type, le32(value)); }

std::string msgHeader(uint32_t id, uint32_t textSize) { return le32(1234321) + le32(id) + le32(textSize); }

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat is used, so a symlink counts as present even when its target is missing.
    return ::lstat(path.c_str(), &st) == 0;
}

void makeDir(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::pair<std::string, std::string>> snapshotTree(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = std::filesystem::relative(it->path(), dir).string();
        // Anything that is not a regular file is recorded as <dir>; sorting makes the result
        // independent of walk order.
        out.emplace_back(rel, it->is_regular_file() ? readFile(it->path().string()) : std::string("<dir>"));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kx::mailtest
