/*
 * Answers the engine's client lookups and the console's item queries from the store's slots, item
 * tree and mailbox id table. Lookups take the store lock, rebuild the two sorted tables from the
 * slots if they are stale, then try an exact user address before the range table. A range hit that
 * does not cover the address climbs to ranged ancestors. FillClientInfo turns the found item into
 * the engine's record, mapping account slots to mailbox ids under the id table's lock. Mail-name
 * queries walk the tree in pre-order and stop at the first match.
 */
#include "directory/item_store.h"

#include <algorithm>
#include <cstring>

#include "directory/directory_services.h"
#include "platform/base/nocase.h"

namespace kx {

CItemStore::CItemStore(DirectoryServices* services) : services_(services) {}

// The store lock is taken before the id table's lock, the same order every other holder of both
// uses; items are released under both, so no account walk sees a half-freed item.
CItemStore::~CItemStore() {
    std::lock_guard lock(mu_);
    std::lock_guard tableLock(table_.Mutex());
    for (auto& slot : slots_) slot.reset();
    pending_.clear();
}

// Passing this store's table makes the new item's mail accounts link into this directory's id
// table.
std::unique_ptr<CMemberItem> CItemStore::NewItem(int32_t type) { return NewItemOfType(type, &table_); }

CMemberItem* CItemStore::SlotItem(int slot) const {
    return slot >= 0 && slot < kMaxItems ? slots_[slot].get() : nullptr;
}

int CItemStore::ItemCount() const {
    std::lock_guard lock(mu_);
    return int(std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s != nullptr; }));
}

size_t CItemStore::PendingDeletions() const {
    std::lock_guard lock(mu_);
    return pending_.size();
}

void CItemStore::SetLoadCallbacks(std::function<void()> markModified, std::function<void()> loaded) {
    markModified_ = std::move(markModified);
    loaded_ = std::move(loaded);
}

// ---------------------------------------------------------------------------------------------- access

CMemberItem* CItemStore::ParentItemOf(const CMemberItem* item) const {
    if (!item) return nullptr;
    // The root's parent index, or any index outside 0..299, gives null.
    int32_t p = item->ParentIndex();
    return p >= 0 && p < kMaxItems ? slots_[p].get() : nullptr;
}

CMemberItem* CItemStore::ItemAtNode(TreeNode node) const {
    return tree_.ItemOf(node != kNoNode ? node : tree_.Selected());
}

CMemberItem* CItemStore::ItemOfNode(TreeNode node) const { return tree_.ItemOf(node); }

CMemberItem* CItemStore::FindCorporateItem() const {
    CMemberItem* found = nullptr;
    // Returning false stops the walk, so the first corporate item in pre-order is kept.
    tree_.WalkPreOrder([&](TreeNode node, int) {
        CMemberItem* item = tree_.ItemOf(node);
        if (item && item->GetType() == kCorporateType) found = item;
        return found == nullptr;
    });
    return found;
}

int CItemStore::SetCurrentItem(TreeNode node) {
    currentNode_ = node;
    return 0;
}

TreeNode CItemStore::GetCurrentItem() {
    // A stored node that was deleted from the tree falls back to the tree's selection.
    if (currentNode_ == kNoNode || !tree_.Exists(currentNode_)) currentNode_ = tree_.Selected();
    return currentNode_;
}

std::string CItemStore::NodeTextOf(const CMemberItem& item) const {
    return item.GetType() == kUserType ? item.GetName() : " " + item.GetName();
}

bool CItemStore::Selected(const CMemberItem& item, int typeMask) {
    // Bits 1 to 5 pick types: kMaskUsers 0x4 passes only type 2. With 0x80 only usable items pass;
    // with 0x40, or both bits (0xC0 is not 0x80), only unusable ones.
    if ((typeMask & 0x3E & (1 << item.GetType())) == 0) return false;
    if (typeMask & 0xC0) return item.IsUsable() == ((typeMask & 0xC0) == 0x80);
    return true;
}

// ------------------------------------------------------------------------------------- sorted tables

void CItemStore::Rebuild(int /*byText*/) {
    // The argument is ignored; both tables are always rebuilt from all slots.
    auto byRange = [](const CMemberItem* a, const CMemberItem* b) { return a->CompareByRange(*b) < 0; };
    usersByAddress_.clear();
    rangeTable_.clear();
    for (auto& slot : slots_) {
        CMemberItem* item = slot.get();
        // Unusable items never enter either table, so lookups skip them. Non-users without a range
        // are left out too.
        if (!item || !item->IsUsable()) continue;
        if (item->GetType() == kUserType)
            usersByAddress_.push_back(item);
        else if (item->HasRange())
            rangeTable_.push_back(item);
    }
    // A stable sort keeps slot order among items that compare equal.
    std::stable_sort(usersByAddress_.begin(), usersByAddress_.end(), byRange);
    std::stable_sort(rangeTable_.begin(), rangeTable_.end(), byRange);
    for (size_t i = 0; i < usersByAddress_.size(); ++i) usersByAddress_[i]->SetSortedIndex(int32_t(i));
    for (size_t i = 0; i < rangeTable_.size(); ++i) rangeTable_[i]->SetSortedIndex(int32_t(i));
    userTableCount_ = int32_t(usersByAddress_.size());
    rangeTableCount_ = int32_t(rangeTable_.size());
}

void CItemStore::RebuildIfNeeded() {
    // The forced flag is cleared before the rebuild and the needed flag after it, as in the
    // refresh pass.
    if (rebuildNeeded_ || rebuildForced_) {
        rebuildForced_ = false;
        Rebuild(0);
        rebuildNeeded_ = false;
    }
}

CMemberItem* CItemStore::FindByAddress(uint32_t address) {
    // The binary search relies on the table being ordered by low address. It returns the first
    // user whose low address equals the address exactly.
    auto it = std::lower_bound(usersByAddress_.begin(), usersByAddress_.end(), address,
                               [](const CMemberItem* item, uint32_t a) { return item->LowAddress() < a; });
    return it != usersByAddress_.end() && (*it)->LowAddress() == address ? *it : nullptr;
}

CMemberItem* CItemStore::FindUserByAddressText(const std::string& text) {
    uint32_t a = 0;
    if (!dir::ParseAddress(text, &a)) return nullptr;
    // The parsed address is formatted again so that any accepted text form compares equal to each
    // user's stored address text; the scan is linear.
    std::string normal = dir::FormatAddress(a);
    for (CMemberItem* item : usersByAddress_)
        if (item->GetAddressText() == normal) return item;
    return nullptr;
}

CMemberItem* CItemStore::ClimbToRangedAncestor(const CMemberItem* item) const {
    // A parent chain can never be longer than the slots; the bound also guards a damaged chain.
    const CMemberItem* p = ParentItemOf(item);
    // The bound also stops a parent chain that loops back on itself.
    for (int steps = 0; p && steps < kMaxItems; ++steps) {
        if (p->HasRange()) return const_cast<CMemberItem*>(p);
        p = ParentItemOf(p);
    }
    return nullptr;
}

CItemStore::RangeHit CItemStore::RangeSearch(const std::vector<CMemberItem*>& table, uint32_t address) const {
    RangeHit hit;
    // Last entry whose low address is at or below the address: among equal starts the deepest (sorted last).
    auto it = std::upper_bound(table.begin(), table.end(), address,
                               [](uint32_t a, const CMemberItem* item) { return a < item->LowAddress(); });
    // For lows 10, 20, 30 and address 25, upper_bound points at 30, so position is 1 and the
    // candidate starts at 20. Position -1 means every low is above the address.
    hit.position = int(it - table.begin()) - 1;
    if (hit.position < 0) return hit;
    CMemberItem* candidate = table[size_t(hit.position)];
    for (int steps = 0; candidate && steps <= kMaxItems; ++steps) {
        // A candidate whose high address is below the address is replaced by its nearest ranged
        // ancestor, until one covers the address or none is left.
        if (candidate->HighAddress() >= address) {
            hit.owner = candidate;
            break;
        }
        candidate = ClimbToRangedAncestor(candidate);
    }
    return hit;
}

// ---------------------------------------------------------------------------------------------- lookups

int CItemStore::LookupClientByAddress(uint32_t address, ClientInfo* out) {
    std::lock_guard lock(mu_);
    RebuildIfNeeded();
    // An exact user address wins over any range that also covers it.
    CMemberItem* item = FindByAddress(address);
    if (!item) item = RangeSearch(rangeTable_, address).owner;
    if (!item) return 0;
    FillClientInfo(*item, out, address);
    return 1;
}

int CItemStore::LookupClientByAddressText(const char* text, ClientInfo* out) {
    uint32_t address = 0;
    // Null or unparsable text is reported as not found, with `out` left untouched.
    if (!text || !dir::ParseAddress(text, &address)) return 0;
    return LookupClientByAddress(address, out);
}

namespace {
template <size_t N>
void SetCut29(char (&field)[N], std::string_view text) {
    // Text longer than 29 characters is cut to its first 29.
    SetFieldText(field, text.substr(0, std::min<size_t>(text.size(), 29)));
}
}  // namespace

void CItemStore::FillClientInfo(const CMemberItem& item, ClientInfo* out, uint32_t address) {
    if (item.GetType() == kUserType) {
        const auto& user = static_cast<const CUserItem&>(item);
        std::string host = user.GetHostName();
        // The host name is reported as the name, and the user name only when no host is set.
        SetCut29(out->name, host.empty() ? user.GetName() : host);
        SetCut29(out->userName, user.GetName());
        SetCut29(out->comment, user.Comment());
        SetCut29(out->addressText,
                 user.ByHostName() ? dir::FormatAddress(user.LowAddress()) : user.GetAddressText());
        out->found = 1;
        // A copy of the block is changed, so the user's stored slot indices stay as they are. The
        // scan stops at the first unused entry because used entries come first.
        ExternMailBlock block = user.MailList()->Block();
        std::lock_guard tableLock(table_.Mutex());
        for (auto& e : block.accounts) {
            if (!IsUsedEntry(e)) break;
            e.mailbox = table_.MailboxIdOfSlot(e.mailbox);
        }
        out->mail = block;
    } else {
        SetCut29(out->name, item.GetName());
        SetCut29(out->addressText, dir::FormatAddress(address));
        out->found = 1;
        // Groups and corporate items carry no mail, so the whole mail block is zeroed.
        std::memset(&out->mail, 0, sizeof out->mail);
    }
    // Rights count only when their options are in force; otherwise they are 0.
    out->rights = item.Options().inForce ? MapOptionsToRights(item.Options().flags) : 0;
    out->extraRights = item.ExtraOptions().inForce ? MapOptionsToRights(item.ExtraOptions().flags) : 0;
}

// ------------------------------------------------------------------------------- mail names and folders

CUserItem* CItemStore::FindUserByMailName(const std::string& name) {
    std::lock_guard lock(mu_);
    CUserItem* found = nullptr;
    tree_.WalkPreOrder([&](TreeNode node, int) {
        CMemberItem* item = tree_.ItemOf(node);
        if (item && item->GetType() == kUserType) {
            auto* user = static_cast<CUserItem*>(item);
            // The comparison ignores case. Returning false once found ends the walk at the first
            // match in pre-order.
            if (EqualsNoCase(user->MailList()->MailUserName(), name)) found = user;
        }
        return found == nullptr;
    });
    return found;
}

int CItemStore::UserExists(const std::string& name) { return FindUserByMailName(name) ? 1 : 0; }

int CItemStore::GetMailBlockByMailName(const std::string& name, ExternMailBlock* out) {
    std::lock_guard lock(mu_);
    int result = 0;
    tree_.WalkPreOrder([&](TreeNode node, int) {
        CMemberItem* item = tree_.ItemOf(node);
        if (item && item->GetType() == kUserType) {
            auto* user = static_cast<CUserItem*>(item);
            if (EqualsNoCase(user->MailList()->MailUserName(), name)) {
                // A null `out` turns the call into a plain existence test.
                if (out) *out = user->MailList()->Block();
                result = 1;
            }
        }
        return result == 0;
    });
    return result;
}

int CItemStore::HostNameInUse(const std::string& name) {
    // An empty name is never in use, and this case returns before the lock is taken. Only users in
    // slots are scanned, not the tree.
    if (name.empty()) return 0;
    std::lock_guard lock(mu_);
    for (auto& slot : slots_)
        if (slot && slot->GetType() == kUserType && EqualsNoCase(slot->GetHostName(), name)) return 1;
    return 0;
}

}  // namespace kx
