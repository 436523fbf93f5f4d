// The data file "Kestrix.dat": version 2 written; versions 0 and 1 read and upgraded. The file is
// replaced atomically and only when the whole image could be built; a file that could not be read is
// kept aside before anything is saved over it.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "directory/directory_services.h"
#include "directory/item_store.h"
#include "directory/scoped_archive.h"
#include "platform/base/files.h"
#include "platform/base/home.h"
#include "platform/base/nocase.h"
#include "platform/base/record.h"

namespace kx {

namespace {
// Written as the mask of every record; the reader keeps it in the snapshot without checking it.
constexpr int32_t kNodeMask = 0x77;      // text, images, item, children
constexpr int32_t kTextCapacity = 256;
// Longest node text a record may carry; the reader's stack buffer holds this many bytes plus the
// terminating zero.
constexpr size_t kMaxNodeText = 255;

std::string FolderOf(const std::string& path) {
    // Returns "." for a bare name and "/" for a file directly under the root. For example,
    // "/data/K.dat" gives "/data".
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string BackupNameOf(const std::string& path) {
    // A dot that belongs to a folder name does not count. For example, "/x/K.dat" gives "/x/K.BAK"
    // and "/a.b/file" gives "/a.b/file.BAK".
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".BAK";
    return path.substr(0, dot) + ".BAK";
}

// Removes a folder and everything below it, never following symbolic links; refuses a non-folder.
int RemoveFolderTree(const std::string& dir) {
    struct stat st;
    // lstat makes a symbolic link to a folder count as a non-folder. FTW_DEPTH removes contents
    // before their folder, FTW_PHYS keeps nftw from following links, and 16 caps the open
    // descriptors.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
    auto remove = [](const char* path, const struct stat*, int, FTW*) -> int { return ::remove(path); };
    return ::nftw(dir.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : 1;
}
}  // namespace

// The override is cut to 260 characters; an empty override is ignored by DataFilePath.
void CItemStore::SetDataFilePath(const std::string& path) { pathOverride_ = path.substr(0, 260); }

std::string CItemStore::DataFilePath(const std::string& name) const {
    // The override wins. An absolute name is used as it stands; any other name is placed in
    // programDir_, or in the home folder when that is empty.
    if (!pathOverride_.empty()) return pathOverride_;
    if (!name.empty() && name[0] == '/') return name;
    std::string dir = programDir_.empty() ? HomeDir() : programDir_;
    return dir + "/" + name;
}

int CItemStore::LoadSaveFile(const std::string& name, int mode) {
    std::string path = DataFilePath(name);
    // Mode 1 writes and mode 2 reads; any other mode answers kDirNoFile without touching the file.
    if (mode == 1) return WriteDataFile(path);
    if (mode == 2) return ReadDataFile(path);
    return kDirNoFile;
}

int CItemStore::ShowArchiveFailure(int code) {
    if (!services_) return code;
    // Only the three archive failures show a box. The code comes back unchanged, so callers can
    // return this call directly; without services nothing is shown.
    switch (code) {
    case kDirNoMemory: services_->MessageBox(" Errore", "Warning", kBoxOk | kBoxIconStop); break;
    case kDirArchiveError:
        services_->MessageBox("Error reading writing file: (ArchiveException)", "Warning", kBoxOk | kBoxIconStop);
        break;
    case kDirFileError:
        services_->MessageBox("Error reading writing file: (FileException)", "Warning", kBoxOk | kBoxIconStop);
        break;
    default: break;
    }
    return code;
}

// ---------------------------------------------------------------------------------------------- reading

int CItemStore::ReadDataFile(const std::string& path) {
    // The old name of the same file is taken over, never over a current file.
    io_->MoveNoReplace(FolderOf(path) + "/zorn-base.dat", path);
    std::vector<uint8_t> bytes;
    int err = io_->ReadAll(path, bytes);
    // ENOENT means there is no file and nothing to keep. Any other read error is remembered so the
    // next WriteDataFile copies the file aside first.
    if (err != 0) {
        lastLoad_ = kDirNoFile;
        // A file that exists but cannot be read must not be replaced unseen by the next save.
        keepDamagedPending_ = err != ENOENT;
        return kDirNoFile;
    }
    // A file shorter than four bytes passes this check as version 0 and is left for LoadFromBytes
    // to judge.
    int32_t version = bytes.size() >= 4 ? GetI32LE(bytes.data(), 0) : 0;
    // A file from a newer format is not loaded and is set aside before the next save, so its data
    // is never overwritten.
    if (bytes.size() >= 4 && version > kDataFileVersion) {
        lastLoad_ = kDirNoFile;
        keepDamagedPending_ = true;
        if (services_)
            services_->MessageBox(services_->Text(kTextNewerDataFile), "Warning", kBoxOk | kBoxIconInformation);
        return kDirNoFile;
    }
    int r = LoadFromBytes(bytes);
    // A successful load clears the flag; a failed load keeps the file marked for setting aside.
    keepDamagedPending_ = r != 0;
    if (r != 0) return ShowArchiveFailure(r);
    // After a good load of a version 0 file its original bytes are copied to the .BAK name,
    // because the next save writes the current version. The copy is skipped when the backup name
    // matches the path ignoring case.
    if (version == 0) {
        std::string backup = BackupNameOf(path);
        if (!EqualsNoCase(backup, path)) io_->Replace(backup, bytes);
    }
    return 0;
}

// Loads a whole image under both locks. It clears the store, reads the version, then from version
// 1 on the mailbox counter and id table, then the items, and finally rebuilds the tree from the
// snapshot. The callbacks run only after the locks are released.
int CItemStore::LoadFromBytes(const std::vector<uint8_t>& bytes) {
    int result = 0;
    bool addedOwnDomain = false;
    {
        std::lock_guard lock(mu_);
        std::lock_guard tableLock(table_.Mutex());
        ClearAllItemsLocked();
        table_.DropAllLinks();
        try {
            ScopedArchive ar(std::span<const uint8_t>(bytes.data(), bytes.size()));
            int32_t version = ar.GetI32();
            // A newer version yields kDirNoFile without reading further. That result is nonzero,
            // so the store is still cleared below.
            if (version > kDataFileVersion) {
                result = kDirNoFile;
            } else {
                if (version < 0) throw ArchiveError(ArchiveError::BadData);
                ar.SetFileVersion(version);
                if (version >= 1) {
                    int32_t counter = ar.GetI32();
                    std::vector<int32_t> ids(MailboxIdTable::kSlots);
                    for (auto& id : ids) id = ar.GetI32();
                    table_.SetCounterAndIds(counter, ids.data());
                }
                result = LoadItemsLocked(ar);
                if (result == 0) {
                    int restored = RestoreTreeLocked();
                    // RestoreTreeLocked returns the node count on success, so only a negative
                    // value counts as failure.
                    if (restored < 0) result = restored;
                }
                // The scan covers every loaded item. When any mail list reports it added its own
                // domain account, markModified_ is called once the locks are released.
                for (auto& slot : slots_) {
                    if (slot && slot->MailList() && slot->MailList()->AddedOwnDomainAccount()) addedOwnDomain = true;
                }
            }
        } catch (const ArchiveError&) {
            result = kDirArchiveError;
        } catch (const FileError&) {
            result = kDirFileError;
        } catch (const std::bad_alloc&) {
            result = kDirNoMemory;
        }
        if (result != 0) {
            // Nothing of a damaged file stays: a partial directory must never be taken for the whole.
            ClearAllItemsLocked();
            table_.DropAllLinks();
            addedOwnDomain = false;
        }
        // CleanMailboxFolders refuses to run unless this records a clean load.
        lastLoad_ = result;
    }
    if (addedOwnDomain && markModified_) markModified_();
    if (result == 0 && loaded_) loaded_();
    return result;
}

int CItemStore::LoadItems(ScopedArchive& ar) {
    std::lock_guard lock(mu_);
    std::lock_guard tableLock(table_.Mutex());
    ClearAllItemsLocked();
    // The archive must already be past any header, at the item count.
    return LoadItemsLocked(ar);
}

int CItemStore::LoadItemsLocked(ScopedArchive& ar) {
    records_.ArchiveHook(true);
    int32_t count = ar.GetI32();
    userTableCount_ = ar.GetI32();  // informative only: the tables are rebuilt
    // A count above kMaxItems returns kDirTooManyRecords with nothing loaded; a negative count is
    // damaged data.
    if (count > kMaxItems) return kDirTooManyRecords;
    if (count < 0) throw ArchiveError(ArchiveError::BadData);
    itemCountRead_ = count;
    std::vector<CMemberItem*> lastAtDepth;
    int32_t previousDepth = -1;
    for (int32_t i = 0; i < count; ++i) {
        SnapshotRecord rec;
        rec.words[0] = ar.GetI32();  // node mask
        rec.words[1] = ar.GetI32();  // state: without meaning
        rec.words[2] = ar.GetI32();  // state mask: without meaning
        int32_t length = ar.GetI32();
        // The bound keeps the text and its zero byte inside the stack buffer. strnlen stops at an
        // embedded zero, so the stored text may be shorter than length.
        if (length < 0 || length > int32_t(kMaxNodeText)) throw ArchiveError(ArchiveError::BadData);
        rec.words[3] = length;
        char text[kMaxNodeText + 1];
        ar.GetBytes(text, size_t(length) + 1);
        rec.text.assign(text, strnlen(text, size_t(length)));
        for (int w = 4; w < 10; ++w) rec.words[w] = ar.GetI32();  // capacity, images, children, handle, depth
        int32_t depth = rec.words[9];
        int32_t type = ar.GetI32();
        if (type < kCorporateType || type > kUserType) throw ArchiveError(ArchiveError::BadData);
        // Pre-order: the first record is at the top, every other at most one level below the previous.
        if (depth < 0 || depth > previousDepth + 1 || (i == 0 && depth != 0))
            throw ArchiveError(ArchiveError::BadData);
        // lastAtDepth[d] holds the latest item at depth d, so a record at depth d takes the last
        // item at d-1 as parent. For example, depths 0, 1, 2, 1 give parents none, record 0,
        // record 1, record 0.
        CMemberItem* parent = depth > 0 ? lastAtDepth[size_t(depth) - 1] : nullptr;
        if (parent && parent->GetType() == kUserType) throw ArchiveError(ArchiveError::BadData);

        std::unique_ptr<CMemberItem> item = NewItemOfType(type, &table_);
        item->Serialize(ar);
        int32_t slot = item->SlotIndex();
        // Each slot index must be in range and unused, so two records can never claim one slot.
        if (slot < 0 || slot >= kMaxItems || slots_[slot]) throw ArchiveError(ArchiveError::BadData);
        if (item->GetHoldCount() < 0) throw ArchiveError(ArchiveError::BadData);
        // The parent index must name the enclosing record: this also rules out any parent cycle.
        if (item->ParentIndex() != (parent ? parent->SlotIndex() : -1)) throw ArchiveError(ArchiveError::BadData);
        item->SetDepth(depth);
        rec.depth = depth;
        rec.item = item.get();
        // Shrinking drops deeper entries once the walk climbs back, so a stale deeper item can
        // never serve as a parent.
        lastAtDepth.resize(size_t(depth) + 1);
        lastAtDepth[size_t(depth)] = item.get();
        previousDepth = depth;
        slots_[slot] = std::move(item);
        snapshot_.push_back(std::move(rec));
    }
    // The address map is filled only after every record is in its slot.
    AddToAddressMap(kMaskUsers);
    rebuildNeeded_ = true;
    return 0;
}

int CItemStore::RestoreTree() {
    std::lock_guard lock(mu_);
    return RestoreTreeLocked();
}

int CItemStore::RestoreTreeLocked() {
    tree_.DeleteAll();
    if (snapshot_.empty()) return 0;
    // parentAt[d] is the node that takes children at depth d; parentAt[0] is kNoNode, the top
    // level. Each inserted node becomes parentAt[depth+1]. Records come in pre-order, so a
    // record's parent is always inserted before it.
    std::vector<TreeNode> parentAt{kNoNode};
    for (size_t i = 0; i < snapshot_.size(); ++i) {
        const SnapshotRecord& rec = snapshot_[i];
        size_t depth = size_t(rec.depth);
        TreeNode parent = depth < parentAt.size() ? parentAt[depth] : kNoNode;
        int image = rec.words[6];  // the selected image, for both
        TreeNode node = tree_.InsertSorted(parent, rec.text, image, image, rec.item);
        // A failure on the first record reports kDirTooManyRecords; a later one reports
        // kDirTreeRefused.
        if (node == kNoNode) return i == 0 ? kDirTooManyRecords : kDirTreeRefused;
        parentAt.resize(depth + 2);
        parentAt[depth + 1] = node;
    }
    return int(snapshot_.size());
}

// ---------------------------------------------------------------------------------------------- writing

int CItemStore::StoreItems(ScopedArchive& ar) {
    std::lock_guard lock(mu_);
    std::lock_guard tableLock(table_.Mutex());
    return StoreItemsLocked(ar);
}

int CItemStore::StoreItemsLocked(ScopedArchive& ar) {
    // The count is taken before Rebuild. Too many items are refused before any record is written,
    // but after the caller's header.
    int32_t count = int32_t(tree_.Count());
    records_.ArchiveHook(false);
    Rebuild(0);
    rebuildNeeded_ = false;
    if (count > kMaxItems) return kDirTooManyItems;
    ar.PutI32(count);
    ar.PutI32(userTableCount_);
    // Pre-order with depths gives exactly the order and depth steps that LoadItemsLocked requires.
    tree_.WalkPreOrder([&](TreeNode node, int depth) {
        WriteRecord(ar, node, depth);
        return true;
    });
    return 0;
}

void CItemStore::WriteRecord(ScopedArchive& ar, TreeNode node, int depth) {
    CMemberItem* item = tree_.ItemOf(node);
    // Cut to 255 bytes so the reader's length check passes. The zero byte written after the text
    // is the extra byte the reader consumes.
    std::string text = tree_.Text(node).substr(0, kMaxNodeText);
    ar.PutI32(kNodeMask);
    ar.PutI32(0);  // state and state mask carry nothing
    ar.PutI32(0);
    ar.PutI32(int32_t(text.size()));
    ar.PutBytes(text.data(), text.size());
    ar.PutBytes("", 1);
    ar.PutI32(kTextCapacity);
    ar.PutI32(tree_.Image(node));
    ar.PutI32(tree_.SelectedImage(node));
    ar.PutI32(tree_.HasChildren(node) ? 1 : 0);
    ar.PutI32(0);  // the item handle is meaningless on disk
    ar.PutI32(depth);
    // The six words before this mirror the reader: capacity, image, selected image, children flag,
    // handle, depth.
    ar.PutI32(item->GetType());
    // The record always states the tree it was written from.
    CMemberItem* parent = tree_.ItemOf(tree_.Parent(node));
    item->SetParentIndex(parent ? parent->SlotIndex() : -1);
    item->SetDepth(depth);
    item->Serialize(ar);
}

int CItemStore::KeepDamagedFile(const std::string& path) {
    // An absent file needs nothing kept. The copy goes to the first unused name among
    // path.damaged, path.damaged.1, path.damaged.2 and so on, so earlier copies are never
    // overwritten.
    if (!io_->Exists(path)) return 0;
    std::vector<uint8_t> bytes;
    if (io_->ReadAll(path, bytes) != 0) return kDirFileError;
    std::string aside = path + ".damaged";
    for (int n = 1; io_->Exists(aside); ++n) aside = path + ".damaged." + std::to_string(n);
    return io_->Replace(aside, bytes) == 0 ? 0 : kDirFileError;
}

int CItemStore::WriteDataFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    // The whole image is built in memory under both locks. Any failure returns before the file is
    // touched; the file itself is written only after the locks are released.
    try {
        std::lock_guard lock(mu_);
        std::lock_guard tableLock(table_.Mutex());
        ScopedArchive ar(bytes);
        ar.SetFileVersion(kDataFileVersion);
        ar.PutI32(kDataFileVersion);
        ar.PutI32(table_.Counter());
        std::vector<int32_t> ids(MailboxIdTable::kSlots);
        table_.GetIds(ids.data());
        for (int32_t id : ids) ar.PutI32(id);
        if (int r = StoreItemsLocked(ar)) return r;
    } catch (const std::bad_alloc&) {
        return ShowArchiveFailure(kDirNoMemory);
    } catch (const ArchiveError&) {
        return ShowArchiveFailure(kDirArchiveError);
    }
    // The flag is cleared only after a successful replace, so a failed save keeps the old file
    // again on the next attempt.
    if (keepDamagedPending_ && KeepDamagedFile(path) != 0) return ShowArchiveFailure(kDirFileError);
    if (io_->Replace(path, bytes) != 0) return ShowArchiveFailure(kDirFileError);
    keepDamagedPending_ = false;
    return 0;
}

// ------------------------------------------------------------------------------------- mailbox folders

int CItemStore::CleanMailboxFolders() {
    // With a missing or damaged data file the table and the user list are empty or partial: cleaning
    // then would delete every mailbox.
    if (lastLoad_.load() != 0) return -1;
    // Every subfolder of MailBox is a candidate for removal.
    std::string root = (programDir_.empty() ? HomeDir() : programDir_) + "/MailBox";
    std::vector<std::string> mailNames;
    {
        std::lock_guard lock(mu_);
        // The user mail names are collected under the store lock; the folder scan itself runs
        // without it.
        for (auto& slot : slots_)
            if (slot && slot->GetType() == kUserType)
                mailNames.push_back(static_cast<CUserItem*>(slot.get())->MailList()->MailUserName());
    }
    for (const std::string& name : ListDirectory(root, "*.*", ListKind::Directories)) {
        // Hidden folders, and any folder whose name starts with F or f, are never removed.
        if (name.empty() || name[0] == '.' || name[0] == 'F' || name[0] == 'f') continue;
        struct stat st;
        std::string path = root + "/" + name;
        // lstat keeps symbolic links and non-folders out of removal.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (table_.IsInUseMailboxFolder(name)) continue;
        // A folder survives when the table reports it in use or it matches a user's mail name
        // ignoring case; an empty mail name matches nothing.
        if (std::any_of(mailNames.begin(), mailNames.end(),
                        [&](const std::string& m) { return !m.empty() && EqualsNoCase(m, name); }))
            continue;
        RemoveFolderTree(path);
    }
    return 0;
}

}  // namespace kx
