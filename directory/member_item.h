// Directory items: users (one machine of the LAN, optionally with mail accounts), groups (a named node
// of the tree, optionally with an IPv4 range) and corporate entries (the top group).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "directory/extern_mail_list.h"
#include "directory/item_records.h"
#include "directory/option_flags.h"

namespace kx {

class MailboxIdTable;
class ScopedArchive;

enum ItemType : int32_t { kCorporateType = 0, kGroupType = 1, kUserType = 2 };

// Exchanged with the console's group pages.
struct GroupForm {
    int32_t active = 0;
    char name[257] = {};
    int32_t hasRange = 0;
    char low[17] = {};
    char high[17] = {};
};

// Exchanged with the console's user pages.
struct UserForm {
    int32_t active = 0;
    int32_t byHostName = 0;
    char address[17] = {};
    char host[257] = {};
    char comment[257] = {};
    char userName[257] = {};
    uint32_t low = 0;
};

class CMemberItem {
public:
    virtual ~CMemberItem();

    // Writes or reads the body that follows the node part of an item record.
    virtual void Serialize(ScopedArchive& ar);
    int32_t GetType() const { return type_; }
    const char* ClassName() const { return className_; }
    // Tree image: type when usable and inheriting, +3 with settings of its own, +6 when not usable.
    int GetImageIndex() const;
    // The name field (groups and users), else null.
    virtual char* NamePointer() { return nullptr; }
    // Copies option sets, active, inherits, hold count and the block; -400 across kinds.
    virtual int CopyFrom(const CMemberItem& other);

    void GetOptions(int32_t pair[2]) const { options_.GetPair(pair); }
    void SetOptions(const int32_t pair[2]) { options_.SetPair(pair); }
    void GetExtraOptions(int32_t pair[2]) const { extra_.GetPair(pair); }
    void SetExtraOptions(const int32_t pair[2]) { extra_.SetPair(pair); }

    // Group: the name; user: the address text; corporate: empty.
    virtual std::string GetKeyText() const { return {}; }
    int CompareByAddress(const CMemberItem& other) const;
    int CompareByRange(const CMemberItem& other) const;

    int32_t ParentIndex() const { return parentIndex_; }
    void SetParentIndex(int32_t v) { parentIndex_ = v; }
    int32_t SlotIndex() const { return slotIndex_; }
    void SetSlotIndex(int32_t v) { slotIndex_ = v; }
    int32_t SortedIndex() const { return sortedIndex_; }
    void SetSortedIndex(int32_t v) { sortedIndex_ = v; }

    bool IsUsable() const { return active_.load() != 0 && holdCount_.load() == 0; }
    int32_t IsActiveFlag() const { return active_.load(); }
    void SetActive(int32_t v) { active_.store(v); }
    // Group and corporate: the name; user: the user name.
    std::string GetName() const { return TextOf(block_.name); }
    virtual std::string GetHostName() const { return {}; }
    int32_t InheritsSettings() const { return inherits_; }
    void SetInheritsSettings(int32_t v) { inherits_ = v; }
    // Each set takes the other item's set when that one is marked changed.
    void TakeChangedOptions(const CMemberItem& other);
    void CopyOptions(const CMemberItem& other);
    ItemOptions& Options() { return options_; }
    const ItemOptions& Options() const { return options_; }
    ItemExtraOptions& ExtraOptions() { return extra_; }
    const ItemExtraOptions& ExtraOptions() const { return extra_; }
    virtual ExternMailList* MailList() { return nullptr; }
    virtual const ExternMailList* MailList() const { return nullptr; }
    // +1 when up is non-zero, else -1, never below 0; returns the step.
    int AdjustHoldCount(int up);
    int32_t GetHoldCount() const { return holdCount_.load(); }
    void SetHoldCount(int32_t v) { holdCount_.store(v < 0 ? 0 : v); }
    int32_t AnyOptionsChanged() const { return options_.changed | extra_.changed; }
    void ClearOptionsChanged() { options_.changed = 0; extra_.changed = 0; }
    void MarkOptionsChanged() { options_.changed = 1; extra_.changed = 1; }
    void DiffOptionsFrom(const CMemberItem& other) {
        options_.DiffFrom(other.options_);
        extra_.DiffFrom(other.extra_);
    }
    int32_t Depth() const { return depth_; }
    void SetDepth(int32_t d) { depth_ = d; }
    std::string GetAddressText() const { return TextOf(block_.address); }
    void SetAddressText(const std::string& text) { SetFieldText(block_.address, text); }
    uint32_t LowAddress() const { return block_.low; }
    uint32_t HighAddress() const { return block_.high; }
    virtual int32_t MailEnabled() const { return 0; }

    // Narrows this range into the other's; -1 when something changed, else 0.
    int ClampAddressRange(const CMemberItem* other);
    // -1 when this range is not inside the other's, else 0.
    int IsRangeOutside(const CMemberItem* other) const;
    bool HasRange() const { return (block_.flags & kGroupHasRange) != 0; }
    // User: address not given by host name; others: an explicit range.
    virtual bool HasFixedAddress() const { return HasRange(); }
    // Users given by host name: keeps the result of resolving their host name (kNoAddress when the
    // lookup failed); -1 when it succeeded and differs from the current address, else 0.
    int TakeResolvedAddress(uint32_t resolved);
    // A resolved address becomes the low and high address.
    void ApplyResolvedAddress();
    uint32_t ResolvedAddress() const { return resolved_; }

    bool IsBusy() const { return busy_ != 0; }
    void SetBusy(bool b) { busy_ = b ? 1 : 0; }

    const ItemBlock& Block() const { return block_; }
    ItemBlock& MutableBlock() { return block_; }

protected:
    CMemberItem(int32_t type, const char* className);
    void SerializeBlock(ScopedArchive& ar);

    ItemOptions options_;
    ItemExtraOptions extra_;
    int32_t parentIndex_ = -1;
    int32_t slotIndex_ = 0;
    int32_t sortedIndex_ = 0;
    int32_t inherits_ = 1;
    std::atomic<int32_t> active_{1};
    std::atomic<int32_t> holdCount_{0};
    ItemBlock block_{};
    int32_t depth_ = 0;
    uint32_t resolved_ = 0xFFFFFFFF;
    int32_t busy_ = 0;
    int32_t type_;
    char className_[20] = {};
};

class CGroupItem : public CMemberItem {
public:
    CGroupItem() : CMemberItem(kGroupType, "CGroupItem") {}
    void Serialize(ScopedArchive& ar) override;
    char* NamePointer() override { return block_.name; }
    std::string GetKeyText() const override { return GetName(); }
    void SetFromForm(const GroupForm& form);
    void GetForm(GroupForm& form) const;

protected:
    CGroupItem(int32_t type, const char* className) : CMemberItem(type, className) {}
};

class CCorporateItem : public CGroupItem {
public:
    CCorporateItem() : CGroupItem(kCorporateType, "CCorporateItem") {}
};

class CUserItem : public CMemberItem {
public:
    // `table` is the mailbox id table of the directory the user belongs to (null: not linked yet).
    explicit CUserItem(MailboxIdTable* table = nullptr);
    ~CUserItem() override;

    void Serialize(ScopedArchive& ar) override;
    int CopyFrom(const CMemberItem& other) override;
    char* NamePointer() override { return block_.name; }
    std::string GetKeyText() const override { return GetAddressText(); }
    std::string GetHostName() const override { return TextOf(block_.host); }
    ExternMailList* MailList() override { return &mail_; }
    const ExternMailList* MailList() const override { return &mail_; }
    int32_t MailEnabled() const override { return mail_.MailEnabled(); }
    bool HasFixedAddress() const override { return (block_.flags & kUserByHostName) == 0; }
    bool ByHostName() const { return !HasFixedAddress(); }
    std::string Comment() const { return TextOf(block_.comment); }

    void SetFromForm(const UserForm& form);
    void GetForm(UserForm& form) const;

private:
    ExternMailList mail_;
};

// A new empty item of a type code (0, 1, 2), or null for any other code.
std::unique_ptr<CMemberItem> NewItemOfType(int32_t type, MailboxIdTable* table);

}  // namespace kx
