/*
 * Holds a user's external mail block and its file form. On disk, the first 60 bytes of the mail
 * password and of each account's password are scrambled word by word with an xor and a multiply by
 * 11, and UnscrambleWord undoes both. The enabled flag and the account mailbox numbers are written
 * little-endian. ExternMailList owns one block and keeps each used account linked in a
 * MailboxIdTable under its owner, unlinking before the block changes and relinking after. Loading
 * also checks mailbox numbers and may add an own-domain account.
 */
#include "directory/extern_mail_list.h"

#include <cstring>

#include "platform/base/nocase.h"
#include "directory/mailbox_id_table.h"
#include "directory/scoped_archive.h"

namespace kx {

namespace {
constexpr uint32_t kScrambleKey = 0x6D2B47C1;
constexpr uint32_t kInverseOf11 = 0xBA2E8BA3;  // 11 * 0xBA2E8BA3 == 1 (mod 2^32)
static_assert(uint32_t(11u * kInverseOf11) == 1u);

constexpr size_t kPasswordBytes = 60;
constexpr size_t kMailPasswordAt = offsetof(ExternMailBlock, mailPassword);
constexpr size_t kAccountsAt = offsetof(ExternMailBlock, accounts);
constexpr size_t kEntryPasswordAt = offsetof(MailAccountEntry, password);
constexpr size_t kEntryMailboxAt = offsetof(MailAccountEntry, mailbox);

template <typename Fn>
void ForEachPasswordWord(uint8_t* image, Fn fn) {
    auto field = [&](size_t at) {
        for (size_t w = 0; w < kPasswordBytes / 4; ++w) {
            uint8_t* p = image + at + w * 4;
            PutU32LE(p, 0, fn(GetU32LE(p, 0)));
        }
    };
    field(kMailPasswordAt);
    for (int k = 0; k < kMailAccounts; ++k) field(kAccountsAt + k * sizeof(MailAccountEntry) + kEntryPasswordAt);
}
}  // namespace

// Zero maps to zero both ways, so empty words stay zero on disk. A word equal to kScrambleKey
// would xor to zero and read back as zero, which is why IsStorablePassword refuses it.
uint32_t ScrambleWord(uint32_t w) { return w == 0 ? 0 : (w ^ kScrambleKey) * 11u; }
uint32_t UnscrambleWord(uint32_t s) { return s == 0 ? 0 : (s * kInverseOf11) ^ kScrambleKey; }

// Only whole words within the first 60 bytes are checked, since those are the words that get
// scrambled.
bool IsStorablePassword(const char* field, size_t fieldSize) {
    size_t n = fieldSize < kPasswordBytes ? fieldSize : kPasswordBytes;
    for (size_t at = 0; at + 4 <= n; at += 4)
        if (GetU32LE(field, at) == kScrambleKey) return false;
    return true;
}

void MailBlockToFile(const ExternMailBlock& block, uint8_t out[sizeof(ExternMailBlock)]) {
    std::memcpy(out, &block, sizeof block);
    // After the raw copy, the int fields are rewritten little-endian in place so the image does
    // not depend on host byte order.
    PutI32LE(out, 0, block.mailEnabled);
    for (int k = 0; k < kMailAccounts; ++k)
        PutI32LE(out, kAccountsAt + k * sizeof(MailAccountEntry) + kEntryMailboxAt, block.accounts[k].mailbox);
    ForEachPasswordWord(out, ScrambleWord);
}

void MailBlockFromFile(const uint8_t in[sizeof(ExternMailBlock)], ExternMailBlock& block) {
    uint8_t image[sizeof(ExternMailBlock)];
    std::memcpy(image, in, sizeof image);
    ForEachPasswordWord(image, UnscrambleWord);
    std::memcpy(&block, image, sizeof block);
    block.mailEnabled = GetI32LE(image, 0);
    for (int k = 0; k < kMailAccounts; ++k)
        block.accounts[k].mailbox = GetI32LE(image, kAccountsAt + k * sizeof(MailAccountEntry) + kEntryMailboxAt);
}

ExternMailList::ExternMailList(CUserItem* owner, MailboxIdTable* table) : owner_(owner), table_(table) {}

ExternMailList::~ExternMailList() { UnlinkAllUsed(); }

void ExternMailList::UnlinkAllUsed() {
    if (!table_) return;
    for (auto& e : block_.accounts)
        if (IsUsedEntry(e)) table_->Unlink(&e);
}

void ExternMailList::LinkAllUsed() {
    if (!table_) return;
    for (auto& e : block_.accounts)
        if (IsUsedEntry(e)) table_->LinkAccount(&e, owner_);
}

void ExternMailList::SetBlock(const ExternMailBlock& block) {
    // Unlinking, copying and relinking happen under the table's mutex, so another holder of that
    // mutex never sees the table halfway through the swap.
    if (&block == &block_) return;
    if (table_) {
        std::lock_guard lock(table_->Mutex());
        UnlinkAllUsed();
        block_ = block;
        LinkAllUsed();
    } else {
        block_ = block;
    }
}

void ExternMailList::AttachTable(MailboxIdTable* table) {
    if (table_ == table) return;
    UnlinkAllUsed();
    table_ = table;
    LinkAllUsed();
}

void ExternMailList::Serialize(ScopedArchive& ar) {
    uint8_t image[sizeof(ExternMailBlock)];
    if (ar.IsStoring()) {
        MailBlockToFile(block_, image);
        ar.PutBytes(image, sizeof image);
        return;
    }
    addedOwnDomain_ = false;
    // Files older than version 1 have no mail block, so the current block is kept and nothing is
    // read.
    if (ar.FileVersion() < 1) return;
    ar.GetBytes(image, sizeof image);
    ExternMailBlock read;
    MailBlockFromFile(image, read);
    // Every mailbox number is checked before anything changes, so a file that fails this check
    // leaves the current block and its links as they were.
    for (const auto& e : read.accounts)
        if (IsUsedEntry(e) && (e.mailbox < 0 || e.mailbox >= MailboxIdTable::kSlots))
            throw ArchiveError(ArchiveError::BadData);
    UnlinkAllUsed();
    block_ = read;
    if (table_) {
        for (auto& e : block_.accounts)
            if (IsUsedEntry(e) && table_->Relink(&e, owner_) != 0) throw ArchiveError(ArchiveError::BadData);
    }
    // An own-domain account is added only when mail is on, a user name is set and no account
    // already names the own domain. It goes into the first unused entry with the mail user and
    // password, and nothing is added when every entry is used.
    if (block_.mailEnabled == 0 || block_.mailUser[0] == '\0') return;
    for (const auto& e : block_.accounts)
        if (e.server[0] != '\0' && EqualsNoCase(TextOf(e.server), kOwnMailDomain)) return;
    for (auto& e : block_.accounts) {
        if (IsUsedEntry(e)) continue;
        std::memset(&e, 0, sizeof e);
        SetFieldText(e.server, kOwnMailDomain);
        SetFieldText(e.user, TextOf(block_.mailUser));
        SetFieldText(e.owner, TextOf(block_.mailUser));
        SetFieldText(e.password, TextOf(block_.mailPassword));
        if (table_) table_->LinkAccount(&e, owner_);
        addedOwnDomain_ = true;
        return;
    }
}

int ExternMailList::LinkAccount(MailAccountEntry* entry) {
    return table_ ? table_->LinkAccount(entry, owner_) : -1;
}
int ExternMailList::Relink(MailAccountEntry* entry) { return table_ ? table_->Relink(entry, owner_) : -1; }
int ExternMailList::Unlink(MailAccountEntry* entry) { return table_ ? table_->Unlink(entry) : -1; }
int ExternMailList::LinkCount(const MailAccountEntry* entry) const {
    return table_ ? table_->LinkCount(entry) : -1;
}
int ExternMailList::FreeMailboxSlots() const { return table_ ? table_->FreeLinkNodes() : -1; }

}  // namespace kx
