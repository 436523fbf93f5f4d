// The mailbox id table: every distinct account owner name gets a mailbox slot, every slot a mailbox id
// (never reused; written as eight hex digits it names the mailbox folder). It also answers the mail
// system's walk over all accounts.
//
// Locking: one table mutex guards links, ids and walks. The item store takes it after its own lock
// (store lock, then table lock) whenever it changes items whose data a walk reads; mail threads take
// only the table lock. Each thread walks with its own cursor, so concurrent walks each see every
// mailbox once, in slot order.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "directory/item_records.h"

namespace kx {

class CUserItem;

class MailboxIdTable {
public:
    static constexpr int kSlots = 3030;

    MailboxIdTable();
    MailboxIdTable(const MailboxIdTable&) = delete;
    MailboxIdTable& operator=(const MailboxIdTable&) = delete;

    // Owner name of an entry: user "@" the last two labels of the lower-cased server, cut to 60.
    static std::string OwnerName(const MailAccountEntry& entry);

    // Link an entry that has no slot yet; 0, or -1 when no link node is free.
    int LinkAccount(MailAccountEntry* entry, CUserItem* user);
    // Link an entry under the slot index it carries (read from the data file); -1 when no node is free
    // or the index is outside the table.
    int Relink(MailAccountEntry* entry, CUserItem* user);
    int Unlink(MailAccountEntry* entry);
    int LinkCount(const MailAccountEntry* entry) const;
    int FreeLinkNodes() const;

    // The account walk (one mailbox per call, in slot order, cursor per thread); 0 or -1 at the end.
    // `name` receives the head's user name when given.
    int FirstAccount(MailAccountEntry* out, std::string* name);
    int NextAccount(MailAccountEntry* out, std::string* name);
    // 0 and the head entry (mailbox still the slot index) of the first slot whose owner matches, or -1.
    int FindAccountByOwner(std::string_view owner, MailAccountEntry* out) const;

    // Mailbox id of a slot (0 for an index outside the table).
    int32_t MailboxIdOfSlot(int32_t slot) const;
    bool SlotInUse(int32_t slot) const;
    // Folder-name test used by the mailbox clean: a slot in use whose id is `name` ("%08x").
    bool IsInUseMailboxFolder(std::string_view name) const;

    // Persisted part (the data file header).
    int32_t Counter() const;
    void GetIds(int32_t ids[kSlots]) const;
    void SetCounterAndIds(int32_t counter, const int32_t ids[kSlots]);
    // Drops every link (items are being discarded); ids and counter stay.
    void DropAllLinks();

    std::recursive_mutex& Mutex() const { return mu_; }

private:
    struct LinkNode {
        int32_t slot = -1;
        MailAccountEntry* entry = nullptr;
        int nextAll = -1;      // list of all links, newest first; free list when unused
        int nextInSlot = -1;   // chain of the slot
        CUserItem* user = nullptr;
    };

    int TakeNode();
    void ChainNode(int node, int32_t slot, MailAccountEntry* entry, CUserItem* user);
    int WalkFrom(int32_t slot, MailAccountEntry* out, std::string* name);

    mutable std::recursive_mutex mu_;
    std::array<int32_t, kSlots> linkCount_{};
    std::array<int32_t, kSlots> ids_{};
    std::array<int, kSlots> heads_{};
    std::array<LinkNode, kSlots> nodes_{};
    int32_t counter_ = 0;
    int32_t totalLinks_ = 0;
    int freeHead_ = 0;
    int allHead_ = -1;
};

}  // namespace kx
