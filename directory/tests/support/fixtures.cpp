/*
 * Test helpers for files and items. TempDir makes a unique directory under KESTRIX_TEST_TMP, or
 * /tmp, and deletes it on destruction. The Make functions fill the same forms the console fills,
 * then give both option sets one word. AddBelow points the store's selection and current item at
 * the parent before adding. It then finds the new node by walking the tree for the item's address,
 * as NodeOf does; FindNode does the same walk by name.
 */
#include "fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace kx::test {

TempDir::TempDir() {
    const char* base = getenv("KESTRIX_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    ::mkdir(root.c_str(), 0755);
    std::string tmpl = root + "/dirtest-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    // When mkdtemp fails the path stays empty, and the destructor then removes nothing.
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {
void SetBothOptions(CMemberItem& item, int32_t options) {
    // The same pair is given to both the options and the extra options.
    int32_t pair[2] = {options, 1};
    item.SetOptions(pair);
    item.SetExtraOptions(pair);
}
}  // namespace

std::unique_ptr<CMemberItem> MakeGroup(CItemStore& store, const std::string& name, const std::string& low,
                                       const std::string& high, int32_t options) {
    auto item = store.NewItem(kGroupType);
    GroupForm form;
    form.active = 1;
    SetFieldText(form.name, name);
    // Whether the group has a range depends on low alone; high is copied whatever it holds.
    form.hasRange = low.empty() ? 0 : 1;
    SetFieldText(form.low, low);
    SetFieldText(form.high, high);
    static_cast<CGroupItem&>(*item).SetFromForm(form);
    SetBothOptions(*item, options);
    return item;
}

std::unique_ptr<CMemberItem> MakeCorporate(CItemStore& store, const std::string& name, int32_t options) {
    auto item = store.NewItem(kCorporateType);
    GroupForm form;
    form.active = 1;
    SetFieldText(form.name, name);
    static_cast<CGroupItem&>(*item).SetFromForm(form);
    SetBothOptions(*item, options);
    return item;
}

std::unique_ptr<CMemberItem> MakeUser(CItemStore& store, const std::string& name, const std::string& address,
                                      int32_t options, const std::string& host) {
    auto item = store.NewItem(kUserType);
    UserForm form;
    form.active = 1;
    // With no address given, the user is resolved by the host name instead.
    form.byHostName = address.empty() ? 1 : 0;
    SetFieldText(form.address, address);
    SetFieldText(form.host, host);
    SetFieldText(form.userName, name);
    static_cast<CUserItem&>(*item).SetFromForm(form);
    SetBothOptions(*item, options);
    return item;
}

TreeNode AddBelow(CItemStore& store, TreeNode parent, std::unique_ptr<CMemberItem> item) {
    // The pointer is taken first, because item may no longer hold the object once AddItem has it.
    CMemberItem* raw = item.get();
    // AddItem adds below the current item, so both the tree selection and the current item are
    // pointed at the parent first.
    store.Tree().Select(parent);
    store.SetCurrentItem(parent);
    int r = store.AddItem(item, 1);
    EXPECT_EQ(r, 0) << "adding " << raw->GetName();
    if (r != 0) return kNoNode;
    return NodeOf(store, raw);
}

TreeNode NodeOf(CItemStore& store, const CMemberItem* item) {
    TreeNode found = kNoNode;
    // The callback returns true to go on. The walk stops at the node whose item is this exact
    // object.
    store.Tree().WalkPreOrder([&](TreeNode n, int) {
        if (store.Tree().ItemOf(n) == item) found = n;
        return found == kNoNode;
    });
    return found;
}

TreeNode FindNode(CItemStore& store, const std::string& name) {
    TreeNode found = kNoNode;
    // With duplicate names, the first node in pre-order wins. Nodes without an item are skipped.
    store.Tree().WalkPreOrder([&](TreeNode n, int) {
        CMemberItem* item = store.Tree().ItemOf(n);
        if (item && item->GetName() == name) found = n;
        return found == kNoNode;
    });
    return found;
}

}  // namespace kx::test
