// Small fixtures of the directory tests: a temporary home, a file seam that fails on demand, and
// helpers that build items.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "directory/data_file_io.h"
#include "directory/item_store.h"

namespace kx::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);

// The real file system, with the atomic replacement failing while `failReplace` is set.
class FailingFileIo : public SystemDataFileIo {
public:
    int Replace(const std::string& path, const std::vector<uint8_t>& bytes) override {
        if (failReplace) return 28;  // ENOSPC
        return SystemDataFileIo::Replace(path, bytes);
    }
    std::atomic<bool> failReplace{false};
};

// Items as the console would make them.
std::unique_ptr<CMemberItem> MakeGroup(CItemStore& store, const std::string& name, const std::string& low = "",
                                       const std::string& high = "", int32_t options = 0x3FFF);
std::unique_ptr<CMemberItem> MakeCorporate(CItemStore& store, const std::string& name, int32_t options = 0x3FFF);
std::unique_ptr<CMemberItem> MakeUser(CItemStore& store, const std::string& name, const std::string& address,
                                      int32_t options = 0x3FFF, const std::string& host = "");
// Adds below `parent` (kNoNode: the top level) and returns the new node; fails the test on a code.
TreeNode AddBelow(CItemStore& store, TreeNode parent, std::unique_ptr<CMemberItem> item);
TreeNode NodeOf(CItemStore& store, const CMemberItem* item);
// The first node (pre-order) whose item has this name.
TreeNode FindNode(CItemStore& store, const std::string& name);

}  // namespace kx::test
