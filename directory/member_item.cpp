/*
 * Implements the three directory item kinds on one base that carries the tree position, activity
 * and hold count, two option sets and a block holding the name, address texts and a low-high IPv4
 * range. Serialize writes the node fields and option sets, and each subclass appends what it owns:
 * groups the block, users their mail list and then the block, so reading must follow the same
 * order. Forms move values between the console and the block, and the range helpers narrow, test,
 * compare and resolve addresses. NewItemOfType builds an empty item from a stored type code before
 * it is read back.
 */
#include "directory/member_item.h"

#include <cstring>

#include "directory/address_util.h"
#include "directory/scoped_archive.h"

namespace kx {

CMemberItem::CMemberItem(int32_t type, const char* className) : type_(type) {
    // Copies at most 19 bytes into a zero-initialized 20-byte buffer, so the name stays
    // terminated.
    std::strncpy(className_, className, sizeof className_ - 1);
}

CMemberItem::~CMemberItem() = default;

void CMemberItem::Serialize(ScopedArchive& ar) {
    // Both branches handle the same seven fields in the same order; a field added to one must be
    // added to the other at the same place, or every later value is read misaligned.
    if (ar.IsStoring()) {
        ar.PutI32(parentIndex_);
        ar.PutI32(slotIndex_);
        ar.PutI32(sortedIndex_);
        ar.PutI32(active_.load());
        ar.PutI32(holdCount_.load());
        ar.PutI32(inherits_);
        ar.PutI32(depth_);
    } else {
        parentIndex_ = ar.GetI32();
        slotIndex_ = ar.GetI32();
        sortedIndex_ = ar.GetI32();
        active_.store(ar.GetI32());
        holdCount_.store(ar.GetI32());
        inherits_ = ar.GetI32();
        depth_ = ar.GetI32();
    }
    options_.Serialize(ar);
    extra_.Serialize(ar);
}

void CMemberItem::SerializeBlock(ScopedArchive& ar) {
    // The text fields before low are copied as raw bytes; low and high go through PutU32 and
    // GetU32 one by one.
    constexpr size_t kTexts = offsetof(ItemBlock, low);
    if (ar.IsStoring()) {
        ar.PutBytes(&block_, kTexts);
        ar.PutU32(block_.low);
        ar.PutU32(block_.high);
    } else {
        ar.GetBytes(&block_, kTexts);
        block_.low = ar.GetU32();
        block_.high = ar.GetU32();
    }
}

int CMemberItem::GetImageIndex() const {
    // For a user (type 2): usable and inheriting gives 2, usable with settings of its own gives 5,
    // not usable gives 8.
    if (!IsUsable()) return type_ + 6;
    return inherits_ ? type_ : type_ + 3;
}

namespace {
// Users are one kind, groups and corporate items the other, so a group may copy from the corporate
// item.
bool SameKind(int32_t a, int32_t b) { return (a == kUserType) == (b == kUserType); }
}  // namespace

int CMemberItem::CopyFrom(const CMemberItem& other) {
    if (!SameKind(type_, other.type_)) return -400;
    if (&other == this) return 0;
    options_.CopyFrom(other.options_);
    extra_.CopyFrom(other.extra_);
    active_.store(other.active_.load());
    inherits_ = other.inherits_;
    holdCount_.store(other.holdCount_.load());
    block_ = other.block_;
    return 0;
}

int CMemberItem::CompareByAddress(const CMemberItem& other) const {
    auto normal = [](const std::string& text) {
        uint32_t a = 0;
        return dir::ParseAddress(text, &a) ? dir::FormatAddress(a) : text;
    };
    // Addresses that parse are compared in formatted form, so two spellings of one address tie;
    // text that does not parse is compared as given. Either way the comparison is on text, and
    // equal texts fall back to depth.
    int c = normal(GetAddressText()).compare(normal(other.GetAddressText()));
    if (c != 0) return c < 0 ? -1 : 1;
    return depth_ < other.depth_ ? -1 : (depth_ > other.depth_ ? 1 : 0);
}

int CMemberItem::CompareByRange(const CMemberItem& other) const {
    // Orders by low address only; the high end plays no part.
    if (block_.low != other.block_.low) return block_.low < other.block_.low ? -1 : 1;
    return depth_ < other.depth_ ? -1 : (depth_ > other.depth_ ? 1 : 0);
}

void CMemberItem::TakeChangedOptions(const CMemberItem& other) {
    options_.TakeIfChanged(other.options_);
    extra_.TakeIfChanged(other.extra_);
}

void CMemberItem::CopyOptions(const CMemberItem& other) {
    options_.CopyFrom(other.options_);
    extra_.CopyFrom(other.extra_);
}

int CMemberItem::AdjustHoldCount(int up) {
    if (up) {
        holdCount_.fetch_add(1);
        return 1;
    }
    int32_t v = holdCount_.load();
    // compare_exchange_weak reloads v on failure, so the loop retries until it decrements a
    // positive count or sees 0; at 0 nothing changes and -1 is still returned.
    while (v > 0 && !holdCount_.compare_exchange_weak(v, v - 1)) {
    }
    return -1;
}

int CMemberItem::ClampAddressRange(const CMemberItem* other) {
    if (!other || other == this) return 0;
    bool changed = false;
    // Example: this 10..50 inside other 20..40 becomes 20..40; this 5..8 becomes 20..20, its high
    // end pulled up to the new low.
    if (block_.low < other->block_.low) {
        block_.low = other->block_.low;
        if (block_.high < block_.low) block_.high = block_.low;
        changed = true;
    }
    if (other->block_.high < block_.high) {
        block_.high = other->block_.high;
        if (block_.low > block_.high) block_.low = block_.high;
        changed = true;
    }
    if (!changed) return 0;
    // The address text follows the new low so the shown address matches the range.
    SetFieldText(block_.address, dir::FormatAddress(block_.low));
    return -1;
}

int CMemberItem::IsRangeOutside(const CMemberItem* other) const {
    if (!other) return 0;
    return block_.low < other->block_.low || block_.high > other->block_.high ? -1 : 0;
}

int CMemberItem::TakeResolvedAddress(uint32_t resolved) {
    // Only users given by host name keep a result; a failed lookup is stored too, but is never
    // reported as a change.
    if (HasFixedAddress() || type_ != kUserType) return 0;
    resolved_ = resolved;
    return resolved != dir::kNoAddress && resolved != block_.low ? -1 : 0;
}

void CMemberItem::ApplyResolvedAddress() {
    // A failed lookup leaves the current range as it is.
    if (resolved_ == dir::kNoAddress) return;
    block_.low = resolved_;
    block_.high = resolved_;
}

void CGroupItem::Serialize(ScopedArchive& ar) {
    CMemberItem::Serialize(ar);
    SerializeBlock(ar);
}

void CGroupItem::SetFromForm(const GroupForm& form) {
    SetFieldText(block_.name, TextOf(form.name));
    // Only form value 1 means active; any other value stores 0.
    active_.store(form.active == 1 ? 1 : 0);
    if (form.hasRange) {
        uint32_t low = 0, high = 0;
        dir::ParseAddress(TextOf(form.low), &low);
        dir::ParseAddress(TextOf(form.high), &high);
        block_.low = low;
        block_.high = high;
        block_.flags |= kGroupHasRange;
        // The address text keeps the low address as typed, not reformatted.
        SetFieldText(block_.address, TextOf(form.low));
    } else {
        block_.flags &= uint8_t(~kGroupHasRange);
        block_.low = 0;
        block_.high = 0;
        SetFieldText(block_.address, "");
    }
}

void CGroupItem::GetForm(GroupForm& form) const {
    form = GroupForm{};
    form.active = active_.load();
    SetFieldText(form.name, GetName());
    form.hasRange = HasRange() ? 1 : 0;
    // Both range texts are filled even when hasRange is 0, showing whatever low and high hold.
    SetFieldText(form.low, dir::FormatAddress(block_.low));
    SetFieldText(form.high, dir::FormatAddress(block_.high));
}

CUserItem::CUserItem(MailboxIdTable* table) : CMemberItem(kUserType, "CUserItem"), mail_(this, table) {}

CUserItem::~CUserItem() = default;  // the mail list unlinks its accounts

void CUserItem::Serialize(ScopedArchive& ar) {
    CMemberItem::Serialize(ar);
    // The mail list sits between the base body and the block; reading depends on this order.
    mail_.Serialize(ar);
    SerializeBlock(ar);
}

int CUserItem::CopyFrom(const CMemberItem& other) {
    int r = CMemberItem::CopyFrom(other);
    if (r != 0 || &other == this) return r;
    // Reached only after the base copy succeeded, so the source is a user here; its mail list is
    // copied when it has one.
    if (const ExternMailList* list = other.MailList()) mail_.CopyFrom(*list);
    return 0;
}

void CUserItem::SetFromForm(const UserForm& form) {
    SetFieldText(block_.address, TextOf(form.address));
    SetFieldText(block_.host, TextOf(form.host));
    SetFieldText(block_.comment, TextOf(form.comment));
    SetFieldText(block_.name, TextOf(form.userName));
    active_.store(form.active == 1 ? 1 : 0);
    if (form.byHostName) {
        // The range is reset to kNoAddress only when switching into host-name mode; an item
        // already in that mode keeps its last resolved address.
        if ((block_.flags & kUserByHostName) == 0) {
            block_.low = dir::kNoAddress;
            block_.high = dir::kNoAddress;
        }
        block_.flags |= kUserByHostName;
        // Overwrites the address text set above with the current low address.
        SetFieldText(block_.address, dir::FormatAddress(block_.low));
    } else {
        block_.flags &= uint8_t(~kUserByHostName);
        uint32_t a = 0;
        // With a fixed address, low and high both become the parsed address, a range of one
        // address.
        dir::ParseAddress(TextOf(form.address), &a);
        block_.low = a;
        block_.high = a;
    }
}

void CUserItem::GetForm(UserForm& form) const {
    form = UserForm{};
    form.active = active_.load();
    form.byHostName = ByHostName() ? 1 : 0;
    SetFieldText(form.address, GetAddressText());
    SetFieldText(form.host, TextOf(block_.host));
    SetFieldText(form.comment, TextOf(block_.comment));
    SetFieldText(form.userName, GetName());
    form.low = block_.low;
}

std::unique_ptr<CMemberItem> NewItemOfType(int32_t type, MailboxIdTable* table) {
    switch (type) {
    case kCorporateType: return std::make_unique<CCorporateItem>();
    case kGroupType: return std::make_unique<CGroupItem>();
    // Only users receive the table; the other kinds have no mail list.
    case kUserType: return std::make_unique<CUserItem>(table);
    default: return nullptr;
    }
}

}  // namespace kx
