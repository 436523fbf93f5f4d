// QVMbx: listing child mailboxes and removing a mailbox's folder.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "mail/store/mbx_store.h"
#include "mail/store/qvmbx_internal.h"
#include "mail/util/text_util.h"
#include "platform/base/nocase.h"

namespace kx::mail {

bool QVMbx::ListFolders(std::vector<std::string>& names, const std::optional<std::string>& prefix, bool recurse) {
    MbxGuard g(mutex_);
    std::vector<ListFilesEntry> entries;
    size_t cap = SIZE_MAX, matching = 0;
    ListFiles(path_ + "/*.*", FileAttrDirectory, &entries, &cap, &matching);
    std::sort(entries.begin(), entries.end(),
              [](const ListFilesEntry& a, const ListFilesEntry& b) { return a.name < b.name; });
    for (const auto& e : entries) {
        // A name holding the hierarchy delimiter could not be opened as this child.
        if (e.name == "." || e.name == ".." || e.name.find('\\') != std::string::npos) continue;
        std::string shown = prefix ? *prefix + e.name : e.name;
        names.push_back(shown);
        if (!recurse) continue;
        QVMbx* child = list_->OpenMbxByName(name_ + "\\" + e.name, false);
        if (!child) continue;
        uint32_t flags = 0;
        if (child->GetFlags(flags) && !(flags & MbxFlagNoInferiors)) child->ListFolders(names, shown + "\\", true);
        child->Release();
    }
    return true;
}

bool QVMbx::RemoveFolder() {
    MbxGuard g(mutex_);
    if (!g.ok() || !MbxLoadMsgs() || !rows_.empty()) return false;
    // Anything else in the folder (a sub-mailbox, a file that is no message) keeps it: check before
    // MBXINFO.DAT goes, so a refused removal leaves the mailbox as it was.
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(path_.c_str()), closedir);
    if (!d) return false;
    while (struct dirent* e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!EqualsNoCase(e->d_name, kMbxInfoName)) return false;
    }
    d.reset();
    if (::unlink(mbxInfoPath_.c_str()) != 0 && errno != ENOENT) return false;
    if (::rmdir(path_.c_str()) != 0) {
        WriteMbxInfoWhole();  // put it back as it was
        return false;
    }
    DropTable();
    mutex_.Close();
    return true;
}

}  // namespace kx::mail
