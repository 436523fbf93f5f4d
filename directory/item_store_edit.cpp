// The directory's editing rules: at most 300 items, fixed user addresses unique, every range nested in
// the range of its nearest ranged ancestor, sibling names unique, users never hold children, no item
// freed while the refresh pass uses it.
#include <algorithm>

#include "directory/directory_services.h"
#include "directory/item_store.h"
#include "directory/tree_walker.h"
#include "platform/base/nocase.h"

namespace kx {

namespace {
// True for every address text except this one literal. The new-item and changed-item checks skip
// the in-use test for a user whose canonical address equals it, so any number of users may carry
// that text.
bool IsRealAddress(const std::string& text) { return text != "255.255.255.255"; }
}  // namespace

// ----------------------------------------------------------------------------------------- address map

int CItemStore::AddOneToAddressMap(CMemberItem& item, int typeMask) {
    // Returns 0 without mapping anything for items outside typeMask and for users without a fixed
    // address. A key that is already present is refused even when it maps to this same item, so an
    // item's old entry must be removed before the item is added again. Only keys that
    // dir::ParseAddress accepts are stored; an empty key is never reported as in use.
    if (!Selected(item, typeMask)) return 0;
    std::string key = item.GetKeyText();
    if (item.GetType() == kUserType && !item.HasFixedAddress()) return 0;
    if (!key.empty() && addressMap_.count(key)) return kDirAddressInUse;
    if (dir::ParseAddress(key, nullptr)) addressMap_[key] = &item;
    return 0;
}

// Bulk fill used after loading. Unlike AddOneToAddressMap it neither tests for duplicates nor
// parses the key, so when two selected items share a key, the later slot's item ends up in the
// entry. Always returns 0.
int CItemStore::AddToAddressMap(int typeMask) {
    for (auto& slot : slots_) {
        if (!slot || !Selected(*slot, typeMask)) continue;
        if (slot->GetType() == kUserType && !slot->HasFixedAddress()) continue;  // never in the map
        addressMap_[slot->GetKeyText()] = slot.get();
    }
    return 0;
}

// Answers kDirKeyNotMapped when the key is absent. Otherwise the entry is erased only when it
// points at this very item, so removing an item whose key another item owns leaves that entry
// alone. Returns 0 in both of those cases.
int CItemStore::RemoveFromAddressMap(const CMemberItem& item, int typeMask) {
    auto it = addressMap_.find(item.GetKeyText());
    if (it == addressMap_.end()) return kDirKeyNotMapped;
    if (Selected(item, typeMask) && !(item.GetType() == kUserType && !item.HasFixedAddress()) &&
        it->second == &item)
        addressMap_.erase(it);
    return 0;
}

// ----------------------------------------------------------------------------------------- range rules

bool CItemStore::IsAncestor(const CMemberItem* maybeAncestor, const CMemberItem* item) const {
    // The walk starts at the item's parent, so an item is never its own ancestor. It is capped at
    // kMaxItems steps, so a parent chain that loops ends with false.
    const CMemberItem* p = ParentItemOf(item);
    for (int steps = 0; p && steps < kMaxItems; ++steps) {
        if (p == maybeAncestor) return true;
        p = ParentItemOf(p);
    }
    return false;
}

bool CItemStore::IsDescendantOrSelf(const CMemberItem* item, const CMemberItem* root) const {
    // True for root itself and for every item below it. ValidateChangedItem uses this to keep the
    // edited item's own subtree out of the range candidates.
    return item == root || IsAncestor(root, item);
}

// Looks up each end of the item's address range in the range-sorted candidates. It returns 1 and
// sets *enclosing when both ends fall inside the same candidate. It returns 0 when neither end is
// owned and both land at the same position, so the range lies in a gap. Every other case returns
// -1.
int CItemStore::RangeFit(const CMemberItem& item, const std::vector<CMemberItem*>& sorted,
                         CMemberItem** enclosing) const {
    RangeHit low = RangeSearch(sorted, item.LowAddress());
    RangeHit high = RangeSearch(sorted, item.HighAddress());
    *enclosing = nullptr;
    // Example: with candidates A and B, a range running from a free gap before A to a free gap
    // after A gives two different positions, so the result is -1.
    if (!low.owner) return high.position == low.position && !high.owner ? 0 : -1;
    if (high.owner != low.owner) return -1;
    *enclosing = high.owner;
    return 1;
}

int CItemStore::CheckRanges(const CMemberItem& item, const CMemberItem* parentToBe,
                            std::vector<CMemberItem*> candidates) {
    // Sorting by CompareByRange gives RangeSearch its order. stable_sort keeps equal ranges in
    // slot order. The vector is taken by value, so sorting it never reorders a caller's list.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CMemberItem* a, const CMemberItem* b) { return a->CompareByRange(*b) < 0; });
    CMemberItem* enclosing = nullptr;
    if (RangeFit(item, candidates, &enclosing) < 0) return kDirRangeMisfit;
    // A range that falls inside an existing block is accepted only when that block is the intended
    // parent or one of its ancestors. For example, an address inside group X's block cannot be
    // placed under group Y unless Y lies below X.
    if (enclosing && enclosing != parentToBe && !IsAncestor(enclosing, parentToBe)) return kDirRangeMisfit;
    return 0;
}

int CItemStore::ValidateNewItem(CMemberItem& item) {
    if (item.GetType() == kUserType) {
        uint32_t a = 0;
        // The text is rewritten in canonical form before the in-use test, so two spellings of one
        // address collide.
        if (!dir::ParseAddress(item.GetAddressText(), &a)) return kDirBadAddress;
        item.SetAddressText(dir::FormatAddress(a));
        std::string text = item.GetAddressText();
        if (IsRealAddress(text) && item.HasFixedAddress() && addressMap_.count(text)) return kDirAddressInUse;
    }
    if (item.HasFixedAddress()) {
        // The new item goes under the tree's selected node, so that node's item is the parent
        // range checks use.
        CMemberItem* parentToBe = tree_.ItemOf(tree_.Selected());
        if (parentToBe) {
            // Candidates are only usable slots with a fixed address. RebuildIfNeeded is called
            // before they are gathered.
            RebuildIfNeeded();
            std::vector<CMemberItem*> candidates;
            for (auto& slot : slots_)
                if (slot && slot->IsUsable() && slot->HasFixedAddress()) candidates.push_back(slot.get());
            if (int r = CheckRanges(item, parentToBe, std::move(candidates))) return r;
        }
        // The nearest ranged item is the parent itself when it has a range, otherwise the first
        // ranged ancestor. The new range must not reach outside it.
        CMemberItem* ranged = parentToBe && parentToBe->HasRange() ? parentToBe : ClimbToRangedAncestor(parentToBe);
        if (ranged && item.IsRangeOutside(ranged)) return kDirRangeMisfit;
    }
    // Mode 1 compares the name against the children of the current node, where the new item will
    // go; there is no old item to skip.
    return CheckSiblingNames(item, nullptr, 1);
}

int CItemStore::ValidateChangedItem(CMemberItem& newValues, CMemberItem* item) {
    // A busy item cannot be changed while the refresh pass uses it.
    if (!item) return kDirBadParent;
    if (item->IsBusy()) return kDirItemBusy;
    if (newValues.GetType() == kUserType) {
        uint32_t a = 0;
        if (!dir::ParseAddress(newValues.GetAddressText(), &a)) return kDirBadAddress;
        newValues.SetAddressText(dir::FormatAddress(a));
        std::string text = newValues.GetAddressText();
        // The test against the item's present address keeps an unchanged address from colliding
        // with the item's own map entry.
        if (text != item->GetAddressText() && IsRealAddress(text) && newValues.HasFixedAddress() &&
            addressMap_.count(text))
            return kDirAddressInUse;
    }
    if (newValues.HasFixedAddress()) {
        std::vector<CMemberItem*> candidates;
        // The item's own subtree is left out, so its present block and its descendants' blocks
        // neither enclose nor block the new values.
        for (auto& slot : slots_)
            if (slot && !IsDescendantOrSelf(slot.get(), item) && slot->IsUsable() && slot->HasFixedAddress())
                candidates.push_back(slot.get());
        if (int r = CheckRanges(newValues, ParentItemOf(item), std::move(candidates))) return r;
        CMemberItem* parent = ParentItemOf(item);
        CMemberItem* ranged = parent && parent->HasRange() ? parent : ClimbToRangedAncestor(parent);
        if (ranged && newValues.IsRangeOutside(ranged)) return kDirRangeMisfit;
        // Each child subtree of the edited node is checked against the new values. Narrowing a
        // group's range is therefore refused while any descendant would fall outside it.
        TreeNode node = GetCurrentItem();
        CTreeWalker walker(tree_, item, node, services_);
        for (TreeNode child : tree_.Children(node))
            if (walker.CheckSubtreeRanges(child, &newValues)) return kDirChildRangeMisfit;
    }
    // Mode 2 compares the name among the siblings of the current node, skipping the item itself.
    return CheckSiblingNames(newValues, item, 2);
}

// -------------------------------------------------------------------------------------- sibling names

int CItemStore::CheckSiblingNames(const CMemberItem& item, const CMemberItem* oldItem, int mode) {
    TreeNode current = GetCurrentItem();
    TreeNode parent = tree_.Parent(current);
    std::vector<TreeNode> siblings;
    // Mode 1 lists the children of the current node, or the top level when there is none. The
    // other modes list the current node's siblings. An empty list falls back to the parent's
    // children, and with no parent the name is accepted.
    if (mode == 1)
        siblings = current != kNoNode ? tree_.Children(current) : tree_.TopLevel();
    else if (parent != kNoNode)
        siblings = tree_.Children(parent);
    else
        siblings = tree_.TopLevel();
    if (siblings.empty()) {
        if (parent == kNoNode) return 0;
        siblings = tree_.Children(parent);
    }
    std::string name = item.GetName();
    // A change that differs only in letter case is not checked: only a new item, or a name that
    // differs ignoring case, is scanned.
    bool renamed = !oldItem || !EqualsNoCase(name, oldItem->GetName());
    if (!renamed) return 0;
    for (TreeNode s : siblings) {
        const CMemberItem* sibling = tree_.ItemOf(s);
        if (!sibling) continue;
        if (sibling != oldItem && EqualsNoCase(sibling->GetName(), name)) return kDirNameInUse;
        // The scan stops after the first sibling of corporate type, so siblings after it are not
        // compared.
        if (sibling->GetType() == kCorporateType) break;
    }
    return 0;
}

// ----------------------------------------------------------------------------------------- add, change

int CItemStore::CheckParentNode(TreeNode node) {
    // Tells whether a node may take a child: kDirBadParent when it has no item, kDirParentIsUser
    // for a user, since users never hold children.
    std::lock_guard lock(mu_);
    CMemberItem* item = ItemAtNode(node);
    if (!item) return kDirBadParent;
    return item->GetType() == kUserType ? kDirParentIsUser : 0;
}

// Ownership moves into a free slot only on success. On any error owned still holds the item, and
// the caller frees it. The store lock is taken before the table lock. Mode 2 leaves the address
// map alone. Mode 3 accepts a user whose address is taken by dropping that address.
int CItemStore::AddItem(std::unique_ptr<CMemberItem>& owned, int mode) {
    if (!owned) return kDirBadParent;
    std::unique_lock lock(mu_);
    std::unique_lock tableLock(table_.Mutex());
    CMemberItem& item = *owned;
    TreeNode parentNode = GetCurrentItem();
    int valid = ValidateNewItem(item);
    if (valid == kDirAddressInUse && mode == 3 && item.GetType() == kUserType) {
        // Mode 3 takes the user without its address; it must not answer for the other user's address.
        item.SetAddressText("");
        item.MutableBlock().low = item.MutableBlock().high = dir::kNoAddress;
        valid = CheckSiblingNames(item, nullptr, 1);
    }
    if (valid != 0) return valid;
    auto freeSlot = std::find(slots_.begin(), slots_.end(), nullptr);
    // Options are compared with the selected node's item; any difference stops the new item from
    // inheriting settings.
    if (CMemberItem* selected = tree_.ItemOf(tree_.Selected())) {
        item.DiffOptionsFrom(*selected);
        if (item.AnyOptionsChanged()) item.SetInheritsSettings(0);
    }
    // Both locks are released before the message box, so the dialog does not hold them.
    if (freeSlot == slots_.end()) {
        tableLock.unlock();
        lock.unlock();
        if (services_) services_->MessageBox("Too many User", "Warning", kBoxOk | kBoxIconStop);
        return kDirTooManyItems;
    }
    CMemberItem* parentItem = tree_.ItemOf(parentNode);
    // An insertion under a user is redirected to the first top-level node, which also becomes the
    // current node.
    if (parentItem && parentItem->GetType() == kUserType) {
        parentNode = tree_.FirstTopLevel();
        currentNode_ = parentNode;
        parentItem = tree_.ItemOf(parentNode);
    }
    if (parentItem) {
        // Depth is one more than the parent's depth; a top-level item gets parent index -1 and
        // depth 0.
        item.SetParentIndex(parentItem->SlotIndex());
        item.SetDepth(parentItem->Depth() + 1);
    } else {
        item.SetParentIndex(-1);
        item.SetDepth(0);
    }
    int slot = int(freeSlot - slots_.begin());
    item.SetSlotIndex(slot);
    TreeNode node = tree_.InsertSorted(parentNode, NodeTextOf(item), item.GetImageIndex(), item.GetImageIndex(), &item);
    // A refused insert, for example once the capacity is reached, returns before the address map
    // or the slots change.
    if (node == kNoNode) return kDirTreeRefused;
    if (mode != 2) {
        int r = AddOneToAddressMap(item, kMaskUsers);
        // Checks the mode 3 rule again at map time: the user keeps its place but loses the
        // colliding address.
        if (r == kDirAddressInUse && mode == 3 && item.GetType() == kUserType) {
            item.SetAddressText("");
            item.MutableBlock().low = item.MutableBlock().high = dir::kNoAddress;
        } else if (r != 0) {
            // Nothing of a refused item stays in the tree: the caller still owns and frees it.
            tree_.DeleteNode(node);
            return r;
        }
    }
    if (ExternMailList* list = item.MailList()) list->AttachTable(&table_);
    *freeSlot = std::move(owned);
    // The slot now owns the item; the flag marks the derived tables for rebuilding.
    rebuildNeeded_ = true;
    return 0;
}

int CItemStore::ApplyItemChanges(CMemberItem& newValues, TreeNode node, CMemberItem* item) {
    std::lock_guard lock(mu_);
    std::lock_guard tableLock(table_.Mutex());
    // currentNode_ points at node for this call. RestoreCurrent's destructor puts the old value
    // back on every return path, including the early ones.
    TreeNode remembered = currentNode_;
    currentNode_ = node;
    struct RestoreCurrent {
        TreeNode& current;
        TreeNode value;
        ~RestoreCurrent() { current = value; }
    } restore{currentNode_, remembered};

    if (!item || tree_.ItemOf(node) != item) return kDirBadParent;
    if (item->IsBusy()) return kDirItemBusy;
    if (int r = ValidateChangedItem(newValues, item)) return r;
    // The type may not change, except from corporate to group.
    if (newValues.GetType() != item->GetType() &&
        !(item->GetType() == kCorporateType && newValues.GetType() == kGroupType))
        return kDirTypeChange;
    // The old key goes out before CopyFrom and the new key comes in after, so the item never meets
    // its own old entry. The result at re-adding is not checked because validation already
    // excluded collisions.
    RemoveFromAddressMap(*item, kMaskUsers);
    newValues.DiffOptionsFrom(*item);
    if (newValues.AnyOptionsChanged()) newValues.SetInheritsSettings(0);
    CTreeWalker walker(tree_, item, node, services_);
    // Runs before CopyFrom, while item still holds the old flag to compare against.
    if (newValues.IsActiveFlag() != item->IsActiveFlag()) walker.SetSubtreeEnabled(node, newValues.IsActiveFlag());
    item->CopyFrom(newValues);
    AddOneToAddressMap(*item, kMaskUsers);
    tree_.SetText(node, NodeTextOf(*item));
    tree_.SetImages(node, item->GetImageIndex(), item->GetImageIndex());
    walker.PropagateChanges(node, item);
    rebuildNeeded_ = true;
    return 0;
}

// --------------------------------------------------------------------------------------------- delete

void CItemStore::DiscardItem(std::unique_ptr<CMemberItem> item) {
    // A busy item cannot be freed yet, so it waits in pending_ until PurgePendingDeletions finds
    // it idle.
    if (!item) return;
    if (item->IsBusy())
        pending_.push_back(std::move(item));  // freed by the refresh pass once it lets go
    else
        item.reset();
}

int CItemStore::DeleteSubtree(TreeNode node) {
    // Children are handled first, so every descendant's item is released before its parent's item.
    // Tree nodes are left for the caller to delete.
    std::vector<TreeNode> children = tree_.Children(node);
    for (TreeNode child : children)
        if (int r = DeleteSubtree(child)) return r;
    CMemberItem* item = tree_.ItemOf(node);
    if (!item) return 0;
    RemoveFromAddressMap(*item, kMaskUsers);
    int32_t slot = item->SlotIndex();
    // The slot is released only when it still holds this very item.
    if (slot >= 0 && slot < kMaxItems && slots_[slot].get() == item) DiscardItem(std::move(slots_[slot]));
    return 0;
}

int CItemStore::DeleteItemNode(TreeNode node) {
    std::lock_guard lock(mu_);
    std::lock_guard tableLock(table_.Mutex());
    // Items are released first; then DeleteNode removes the node and its subtree. currentNode_ is
    // cleared because it may have pointed into that subtree. Returns 1 when the node did not
    // exist.
    int r = DeleteSubtree(node);
    bool removed = tree_.DeleteNode(node);
    rebuildNeeded_ = true;
    currentNode_ = kNoNode;
    if (r != 0) return r;
    return removed ? 0 : 1;
}

void CItemStore::ClearAllItemsLocked() {
    // The caller holds both locks. The tree is emptied first, so no node still points at an item
    // being discarded; busy items survive in pending_.
    tree_.DeleteAll();
    for (auto& slot : slots_) DiscardItem(std::move(slot));
    addressMap_.clear();
    usersByAddress_.clear();
    rangeTable_.clear();
    snapshot_.clear();
    currentNode_ = kNoNode;
    rebuildNeeded_ = true;
}

int CItemStore::DeleteAllItems() {
    std::lock_guard lock(mu_);
    std::lock_guard tableLock(table_.Mutex());
    ClearAllItemsLocked();
    return 0;
}

void CItemStore::PurgePendingDeletions() {
    // Frees each pending item that is no longer busy and keeps the rest for a later pass.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [](const std::unique_ptr<CMemberItem>& item) { return !item->IsBusy(); }),
                   pending_.end());
}

}  // namespace kx
