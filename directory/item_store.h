// The item store: up to 300 directory items mirrored as nodes of the item tree, the two sorted tables
// that answer the engine's client lookups, the address map that keeps fixed user addresses unique, the
// mailbox id table and the stored settings records. It also reads and writes the data file.
//
// Locking: one store lock (exclusive, not recursive) serialises lookups, edits, loading, saving and the
// refresh pass's purge; it also guards the item tree. Changes to items whose data the account walk
// reads additionally hold the id table's lock (store lock first). The refresh worker never touches an
// item without the store lock: it marks the item busy under the lock, resolves without it, and applies
// the result under it again; an item deleted while busy waits in the pending deletions.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "directory/address_util.h"
#include "directory/data_file_io.h"
#include "directory/item_tree.h"
#include "directory/mailbox_id_table.h"
#include "directory/member_item.h"
#include "directory/store_records.h"
#include "engine/core/client_info.h"

namespace kx {

class DirectoryServices;
class ScopedArchive;

// Result codes of the directory.
enum DirectoryResult : int {
    kDirOk = 0,
    kDirNoMemory = -1,
    kDirArchiveError = -2,
    kDirFileError = -3,
    kDirNoFile = -10,          // data file missing, unreadable or of a newer version
    kDirTooManyRecords = -101,
    kDirTooManyItems = -102,
    kDirTreeRefused = -104,
    kDirBadParent = -105,
    kDirParentIsUser = -110,
    kDirAddressInUse = -120,
    kDirBadAddress = -121,
    kDirRangeMisfit = -122,
    kDirChildRangeMisfit = -124,
    kDirItemBusy = -126,
    kDirKeyNotMapped = -220,
    kDirTypeChange = -230,
    kDirNameInUse = -240,
    kDirIncompatibleCopy = -400,
};

inline constexpr int kMaxItems = 300;
inline constexpr int32_t kDataFileVersion = 2;

// Type masks for the address map: bit (1 << type); with 0x80 only usable items, with 0x40 only others.
inline constexpr int kMaskUsers = 0x4;

class CItemStore {
public:
    explicit CItemStore(DirectoryServices* services);
    ~CItemStore();
    CItemStore(const CItemStore&) = delete;
    CItemStore& operator=(const CItemStore&) = delete;

    // --- client lookups (any thread)
    // 1 and `out` filled when an item owns the address, else 0 and `out` untouched.
    int LookupClientByAddress(uint32_t address, ClientInfo* out);
    int LookupClientByAddressText(const char* text, ClientInfo* out);

    // --- item access (store lock held by the caller where it matters)
    CMemberItem* ParentItemOf(const CMemberItem* item) const;
    CMemberItem* ItemAtNode(TreeNode node) const;  // node 0: the tree's selected node
    CMemberItem* ItemOfNode(TreeNode node) const;
    CMemberItem* FindCorporateItem() const;
    int SetCurrentItem(TreeNode node);
    TreeNode GetCurrentItem();
    ItemTree& Tree() { return tree_; }
    const ItemTree& Tree() const { return tree_; }
    CStoreRecordPair& StoredRecords() { return records_; }
    MailboxIdTable& IdTable() { return table_; }
    // A new empty item of a type code, belonging to this directory (its accounts link into the table).
    std::unique_ptr<CMemberItem> NewItem(int32_t type);
    // The item in a slot (tests and the console's listings); null when free.
    CMemberItem* SlotItem(int slot) const;
    int ItemCount() const;
    size_t PendingDeletions() const;

    // --- editing rules
    int CheckSiblingNames(const CMemberItem& item, const CMemberItem* oldItem, int mode);
    int DeleteAllItems();
    int ApplyItemChanges(CMemberItem& newValues, TreeNode node, CMemberItem* item);
    int RemoveFromAddressMap(const CMemberItem& item, int typeMask);
    int CheckParentNode(TreeNode node);
    int ValidateChangedItem(CMemberItem& newValues, CMemberItem* item);
    int ValidateNewItem(CMemberItem& item);
    int DeleteItemNode(TreeNode node);
    // Adds below the current node; on success the store owns the item (and `item` is empty).
    int AddItem(std::unique_ptr<CMemberItem>& item, int mode);
    int AddItemAt(std::unique_ptr<CMemberItem>& item) { return AddItem(item, 1); }
    int AddToAddressMap(int typeMask);
    int AddOneToAddressMap(CMemberItem& item, int typeMask);
    int HostNameInUse(const std::string& name);

    // --- sorted tables
    void Rebuild(int byText);
    CMemberItem* FindUserByAddressText(const std::string& text);
    CMemberItem* FindByAddress(uint32_t address);

    // --- data file
    int LoadSaveFile(const std::string& name, int mode);
    void SetDataFilePath(const std::string& path);
    void SetProgramDirectory(const std::string& dir) { programDir_ = dir; }
    const std::string& ProgramDirectory() const { return programDir_; }
    void SetFileIo(DataFileIo* io) { io_ = io ? io : &defaultIo_; }
    // The items and the id table as the body of a data file (header included); used by the save and
    // by tests. Result 0 or -102.
    int StoreItems(ScopedArchive& ar);
    int LoadItems(ScopedArchive& ar);
    // Reads a whole data file image into the store; the result of LoadSaveFile's read without the
    // file handling. On an error nothing read stays in the store.
    int LoadFromBytes(const std::vector<uint8_t>& bytes);
    int RestoreTree();
    // 0 after a data file was read cleanly (the mailbox clean needs it), else the last load result.
    int LastLoadResult() const { return lastLoad_.load(); }
    // Called after a load that added own-domain accounts, and when a load ends (quiet refresh).
    void SetLoadCallbacks(std::function<void()> markModified, std::function<void()> loaded);

    // --- mailbox table operations reaching the items
    int FirstAccount(MailAccountEntry* out, std::string* name) { return table_.FirstAccount(out, name); }
    int NextAccount(MailAccountEntry* out, std::string* name) { return table_.NextAccount(out, name); }
    int FindAccountByOwner(const std::string& owner, MailAccountEntry* out) {
        return table_.FindAccountByOwner(owner, out);
    }
    CUserItem* FindUserByMailName(const std::string& name);
    int UserExists(const std::string& name);
    int GetMailBlockByMailName(const std::string& name, ExternMailBlock* out);
    // Removes "MailBox" folders that no slot in use and no local mail user names; only after a clean
    // load. 0, or -1 when it refused to run.
    int CleanMailboxFolders();

    // --- refresh pass (runs on the refresh worker)
    void RunRefreshPass(const dir::HostResolver& resolver);
    bool RefreshRunning() const { return refreshRunning_.load(); }

    // --- lock
    void Lock() { mu_.lock(); }
    void Unlock() { mu_.unlock(); }

    // Fills `out` for an item; exposed for the listing of the console and for tests.
    void FillClientInfo(const CMemberItem& item, ClientInfo* out, uint32_t address);

private:
    struct SnapshotRecord {
        std::string text;
        int32_t words[10] = {};  // mask, state, state mask, length, capacity, image, selected, children, handle, depth
        int32_t depth = 0;
        CMemberItem* item = nullptr;
    };
    struct RangeHit {
        int position = -1;          // last table position whose low address is at or below the address
        CMemberItem* owner = nullptr;
    };

    std::string DataFilePath(const std::string& name) const;
    int ReadDataFile(const std::string& path);
    int WriteDataFile(const std::string& path);
    int KeepDamagedFile(const std::string& path);
    int LoadItemsLocked(ScopedArchive& ar);
    int StoreItemsLocked(ScopedArchive& ar);
    int RestoreTreeLocked();
    void WriteRecord(ScopedArchive& ar, TreeNode node, int depth);
    int ShowArchiveFailure(int code);

    void RebuildIfNeeded();
    RangeHit RangeSearch(const std::vector<CMemberItem*>& table, uint32_t address) const;
    CMemberItem* ClimbToRangedAncestor(const CMemberItem* item) const;
    int RangeFit(const CMemberItem& item, const std::vector<CMemberItem*>& sorted, CMemberItem** enclosing) const;
    bool IsAncestor(const CMemberItem* maybeAncestor, const CMemberItem* item) const;
    bool IsDescendantOrSelf(const CMemberItem* item, const CMemberItem* root) const;
    int CheckRanges(const CMemberItem& item, const CMemberItem* parentToBe, std::vector<CMemberItem*> candidates);
    int DeleteSubtree(TreeNode node);
    void DiscardItem(std::unique_ptr<CMemberItem> item);
    void PurgePendingDeletions();
    void ClearAllItemsLocked();
    std::string NodeTextOf(const CMemberItem& item) const;
    static bool Selected(const CMemberItem& item, int typeMask);

    DirectoryServices* services_;
    CStoreRecordPair records_;
    std::vector<SnapshotRecord> snapshot_;
    int32_t itemCountRead_ = 0;
    int32_t userTableCount_ = 0;
    int32_t rangeTableCount_ = 0;
    ItemTree tree_;
    MailboxIdTable table_;
    std::array<std::unique_ptr<CMemberItem>, kMaxItems> slots_;
    std::vector<std::unique_ptr<CMemberItem>> pending_;
    std::vector<CMemberItem*> usersByAddress_;
    std::vector<CMemberItem*> rangeTable_;
    std::unordered_map<std::string, CMemberItem*> addressMap_;
    mutable std::mutex mu_;
    std::atomic<bool> refreshRunning_{false};
    bool rebuildNeeded_ = true;
    bool rebuildForced_ = false;
    TreeNode currentNode_ = kNoNode;
    std::string pathOverride_;
    std::string programDir_;
    SystemDataFileIo defaultIo_;
    DataFileIo* io_ = &defaultIo_;
    std::atomic<int> lastLoad_{kDirNoFile};
    bool keepDamagedPending_ = false;
    std::function<void()> markModified_;
    std::function<void()> loaded_;
};

}  // namespace kx
