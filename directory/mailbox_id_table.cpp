/*
 * Keeps a fixed pool of kSlots link nodes that tie mail account entries to mailbox slots, each
 * slot carrying a persisted mailbox id. Every node in use sits on two index lists at once: the
 * all-links list, newest first, searched by owner name and by entry, and its slot's chain, whose
 * head supplies the entry that walks and lookups report. Unused nodes form a free list threaded
 * through nextAll. LinkAccount, Relink and Unlink move nodes between these lists under the
 * recursive table mutex, while the walk keeps its position in a thread-local cursor that remembers
 * which table it belongs to.
 */
#include "directory/mailbox_id_table.h"

#include <cstdio>
#include <cstring>

#include "directory/address_util.h"
#include "directory/member_item.h"
#include "platform/base/nocase.h"

namespace kx {

namespace {
// One walk cursor per thread: concurrent walks (SMTP sessions, the provider exchange) never steal
// each other's position.
struct WalkCursor {
    // Table the cursor's slot belongs to; NextAccount starts over at slot 0 when the cursor was
    // left by another table.
    const MailboxIdTable* table = nullptr;
    int32_t slot = -1;
};
thread_local WalkCursor tCursor;
}  // namespace

MailboxIdTable::MailboxIdTable() {
    heads_.fill(-1);
    // Chains every node into the free list in index order, 0 to 1 and so on with the last ending
    // in -1, so TakeNode hands out node 0 first.
    for (int i = 0; i < kSlots; ++i) nodes_[i].nextAll = i + 1 < kSlots ? i + 1 : -1;
    freeHead_ = 0;
}

std::string MailboxIdTable::OwnerName(const MailAccountEntry& entry) {
    std::string owner = dir::MakeMailAddress(TextOf(entry.user), TextOf(entry.server));
    // Cut to 60 bytes, so two long addresses that share their first 60 bytes get the same owner
    // and therefore the same slot.
    if (owner.size() > 60) owner.resize(60);
    return owner;
}

int MailboxIdTable::TakeNode() {
    // Gives -1 when every node is linked; a taken node is reset so no stale list links survive
    // into ChainNode.
    if (freeHead_ < 0) return -1;
    int n = freeHead_;
    freeHead_ = nodes_[n].nextAll;
    nodes_[n] = LinkNode{};
    return n;
}

void MailboxIdTable::ChainNode(int n, int32_t slot, MailAccountEntry* entry, CUserItem* user) {
    LinkNode& node = nodes_[n];
    node.slot = slot;
    node.entry = entry;
    node.user = user;
    node.nextAll = allHead_;
    allHead_ = n;
    node.nextInSlot = heads_[slot];
    heads_[slot] = n;
    linkCount_[slot] += 1;
    totalLinks_ += 1;
    // The entry records the slot index, not the mailbox id; Relink reads it back from here.
    entry->mailbox = slot;
}

int MailboxIdTable::LinkAccount(MailAccountEntry* entry, CUserItem* user) {
    std::lock_guard lock(mu_);
    std::string owner = OwnerName(*entry);
    SetFieldText(entry->owner, owner);
    // Same owner name (byte for byte) as an existing link: share its slot.
    int32_t slot = -1;
    for (int n = allHead_; n >= 0; n = nodes_[n].nextAll) {
        if (std::strncmp(nodes_[n].entry->owner, entry->owner, sizeof entry->owner) == 0) {
            slot = nodes_[n].slot;
            break;
        }
    }
    // No owner matched: the first slot with no links is taken, or -1 when every slot has at least
    // one link.
    if (slot < 0) {
        for (int32_t s = 0; s < kSlots; ++s) {
            if (linkCount_[s] == 0) {
                slot = s;
                break;
            }
        }
        if (slot < 0) return -1;
    }
    int n = TakeNode();
    if (n < 0) return -1;
    // A slot going from zero links to one draws a fresh id, so a slot emptied by Unlink and taken
    // again never gets its old id back; with counter 41 the slot gets id 42. TakeNode runs first,
    // so a failure leaves the counter unchanged.
    if (linkCount_[slot] == 0) {
        counter_ += 1;
        ids_[slot] = counter_;
    }
    ChainNode(n, slot, entry, user);
    return 0;
}

int MailboxIdTable::Relink(MailAccountEntry* entry, CUserItem* user) {
    std::lock_guard lock(mu_);
    // Trusts the persisted slot index and the ids restored by SetCounterAndIds: no new id is
    // drawn, even when the slot had no links.
    int32_t slot = entry->mailbox;
    if (slot < 0 || slot >= kSlots) return -1;
    SetFieldText(entry->owner, OwnerName(*entry));
    int n = TakeNode();
    if (n < 0) return -1;
    ChainNode(n, slot, entry, user);
    return 0;
}

int MailboxIdTable::Unlink(MailAccountEntry* entry) {
    std::lock_guard lock(mu_);
    int prev = -1;
    int n = allHead_;
    while (n >= 0 && nodes_[n].entry != entry) {
        prev = n;
        n = nodes_[n].nextAll;
    }
    // An entry that was never linked is not an error.
    if (n < 0) return 0;
    if (prev < 0)
        allHead_ = nodes_[n].nextAll;
    else
        nodes_[prev].nextAll = nodes_[n].nextAll;
    int32_t slot = nodes_[n].slot;
    int* link = &heads_[slot];
    while (*link >= 0 && *link != n) link = &nodes_[*link].nextInSlot;
    if (*link == n) *link = nodes_[n].nextInSlot;
    linkCount_[slot] -= 1;
    totalLinks_ -= 1;
    // The freed node goes to the head of the free list; the entry keeps its mailbox field.
    nodes_[n] = LinkNode{};
    nodes_[n].nextAll = freeHead_;
    freeHead_ = n;
    return 0;
}

int MailboxIdTable::LinkCount(const MailAccountEntry* entry) const {
    std::lock_guard lock(mu_);
    int32_t slot = entry->mailbox;
    if (slot < 0 || slot >= kSlots) return 0;
    return linkCount_[slot];
}

int MailboxIdTable::FreeLinkNodes() const {
    std::lock_guard lock(mu_);
    // Nodes and slots are both kSlots in number, so this counts the nodes that are on the free
    // list.
    return kSlots - totalLinks_;
}

int MailboxIdTable::WalkFrom(int32_t first, MailAccountEntry* out, std::string* name) {
    for (int32_t s = first < 0 ? 0 : first; s < kSlots; ++s) {
        int head = heads_[s];
        if (head < 0) continue;
        bool usable = false;
        // A slot qualifies when any user on its chain is usable and mail-enabled, yet the entry
        // and name reported below always come from the chain head.
        for (int n = head; n >= 0 && !usable; n = nodes_[n].nextInSlot) {
            const CUserItem* user = nodes_[n].user;
            usable = user && user->IsUsable() && user->MailEnabled() != 0;
        }
        if (!usable) continue;
        std::memcpy(out, nodes_[head].entry, sizeof *out);
        // The caller sees the mailbox id in the mailbox field, not the slot index the table stores
        // there.
        out->mailbox = ids_[s];
        if (name) *name = nodes_[head].user ? nodes_[head].user->GetName() : std::string();
        tCursor.table = this;
        tCursor.slot = s;
        return 0;
    }
    tCursor.table = this;
    // At the end the cursor stays past the last slot, so further NextAccount calls on this thread
    // return -1 until FirstAccount is called again.
    tCursor.slot = kSlots;
    return -1;
}

int MailboxIdTable::FirstAccount(MailAccountEntry* out, std::string* name) {
    std::lock_guard lock(mu_);
    return WalkFrom(0, out, name);
}

int MailboxIdTable::NextAccount(MailAccountEntry* out, std::string* name) {
    std::lock_guard lock(mu_);
    int32_t from = tCursor.table == this ? tCursor.slot + 1 : 0;
    return WalkFrom(from, out, name);
}

int MailboxIdTable::FindAccountByOwner(std::string_view owner, MailAccountEntry* out) const {
    std::lock_guard lock(mu_);
    for (int32_t s = 0; s < kSlots; ++s) {
        int head = heads_[s];
        if (head < 0) continue;
        if (TextOf(nodes_[head].entry->owner) == owner) {
            std::memcpy(out, nodes_[head].entry, sizeof *out);
            return 0;
        }
    }
    return -1;
}

int32_t MailboxIdTable::MailboxIdOfSlot(int32_t slot) const {
    std::lock_guard lock(mu_);
    return slot >= 0 && slot < kSlots ? ids_[slot] : 0;
}

bool MailboxIdTable::SlotInUse(int32_t slot) const {
    std::lock_guard lock(mu_);
    return slot >= 0 && slot < kSlots && heads_[slot] >= 0;
}

bool MailboxIdTable::IsInUseMailboxFolder(std::string_view name) const {
    std::lock_guard lock(mu_);
    for (int32_t s = 0; s < kSlots; ++s) {
        if (heads_[s] < 0) continue;
        char text[16];
        // Eight lower-case hex digits compared without case, so id 26 matches a folder named
        // "0000001a" or "0000001A".
        std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(ids_[s]));
        if (EqualsNoCase(text, name)) return true;
    }
    return false;
}

int32_t MailboxIdTable::Counter() const {
    std::lock_guard lock(mu_);
    return counter_;
}

void MailboxIdTable::GetIds(int32_t ids[kSlots]) const {
    std::lock_guard lock(mu_);
    std::memcpy(ids, ids_.data(), sizeof(int32_t) * kSlots);
}

void MailboxIdTable::SetCounterAndIds(int32_t counter, const int32_t ids[kSlots]) {
    std::lock_guard lock(mu_);
    counter_ = counter;
    std::memcpy(ids_.data(), ids, sizeof(int32_t) * kSlots);
}

void MailboxIdTable::DropAllLinks() {
    std::lock_guard lock(mu_);
    linkCount_.fill(0);
    heads_.fill(-1);
    // Rebuilds the free list exactly as the constructor does; entries still carry their old slot
    // index in their mailbox field.
    for (int i = 0; i < kSlots; ++i) {
        nodes_[i] = LinkNode{};
        nodes_[i].nextAll = i + 1 < kSlots ? i + 1 : -1;
    }
    freeHead_ = 0;
    allHead_ = -1;
    totalLinks_ = 0;
}

}  // namespace kx
