// Shared helpers of the mail tests: a temporary home per test, and a byte builder for hand-made store
// files written from the file layout alone (never from the production writer).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::mailtest {

// A fresh folder under $KESTRIX_TEST_TMP (or /tmp) made the process home; removed afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string le32(uint32_t v);
// One record: magic, type, length, data.
std::string record(uint32_t type, std::string_view data);
std::string wordRecord(uint32_t type, uint32_t value);
// A header: magic, id, text size.
std::string msgHeader(uint32_t id, uint32_t textSize);

void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
void makeDir(const std::string& path);
// Every file below dir (relative paths, sorted) with its content, for "nothing else changed" checks.
std::vector<std::pair<std::string, std::string>> snapshotTree(const std::string& dir);

}  // namespace kx::mailtest
