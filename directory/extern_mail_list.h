// A user's mail block: its local mailbox login and up to ten external accounts, each linked to a slot of
// the mailbox id table while the user exists.
#pragma once
#include <cstdint>
#include <string>

#include "directory/item_records.h"

namespace kx {

class CUserItem;
class MailboxIdTable;
class ScopedArchive;

// The product's own mail domain host: an account on it is a local account, never fetched.
inline constexpr const char* kOwnMailDomain = "kestrix.lan";

// Password scrambling of the data file: 15 little-endian words per password field; 0 stays 0.
uint32_t ScrambleWord(uint32_t w);
uint32_t UnscrambleWord(uint32_t s);
// A password field whose first 60 bytes hold the scramble key as an aligned word would read back with
// that word as zeros: the console refuses such a password.
bool IsStorablePassword(const char* field, size_t fieldSize);
// Byte image of a mail block as the data file holds it (passwords scrambled), and back.
void MailBlockToFile(const ExternMailBlock& block, uint8_t out[sizeof(ExternMailBlock)]);
void MailBlockFromFile(const uint8_t in[sizeof(ExternMailBlock)], ExternMailBlock& block);

class ExternMailList {
public:
    ExternMailList(CUserItem* owner, MailboxIdTable* table);
    ~ExternMailList();
    ExternMailList(const ExternMailList&) = delete;
    ExternMailList& operator=(const ExternMailList&) = delete;

    // Reading relinks every used entry under its stored slot index (an index outside the table is a
    // damaged file) and adds the own-domain account when mail is enabled and none names that host.
    void Serialize(ScopedArchive& ar);
    // True once a read added the own-domain account (the document is then modified).
    bool AddedOwnDomainAccount() const { return addedOwnDomain_; }

    // Unlink every used entry, take the block, link every used entry as a new account.
    void SetBlock(const ExternMailBlock& block);
    void GetBlock(ExternMailBlock& block) const { block = block_; }
    const ExternMailBlock& Block() const { return block_; }
    void CopyFrom(const ExternMailList& other) { SetBlock(other.block_); }
    int32_t MailEnabled() const { return block_.mailEnabled; }
    std::string MailUserName() const { return TextOf(block_.mailUser); }
    void SetOwner(CUserItem* owner) { owner_ = owner; }
    CUserItem* Owner() const { return owner_; }

    // Forwarders to the mailbox id table; -1 when the list belongs to no directory.
    int LinkAccount(MailAccountEntry* entry);
    int Relink(MailAccountEntry* entry);
    int Unlink(MailAccountEntry* entry);
    int LinkCount(const MailAccountEntry* entry) const;
    int FreeMailboxSlots() const;

    MailboxIdTable* Table() const { return table_; }
    // Joins a directory: every used entry is linked as a new account.
    void AttachTable(MailboxIdTable* table);

private:
    void UnlinkAllUsed();
    void LinkAllUsed();

    CUserItem* owner_;
    MailboxIdTable* table_;
    ExternMailBlock block_{};
    bool addedOwnDomain_ = false;
};

}  // namespace kx
