/*
 * Keeps an owner plus separate allowed and denied lists, and rebuilds a flat access list after
 * every change. Each mutator stores its outcome in status_. Add and Remove keep one entry per
 * account. The ByName variants first resolve a name through AccountSid::FromName and report a
 * failed lookup as kSecurityNoneMapped. Parse replaces the whole state from a list that was read,
 * and DumpToFile writes the owner and the rebuilt list as text.
 */
#include "platform/security/security.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace kx {

// Denied entries come first, each list in insertion order; because every mutator calls this,
// accessList always matches allowed_ and denied_.
void SecurityDesc::Rebuild() {
    acl_.clear();
    for (const auto& e : denied_) acl_.push_back({1, e.account, e.mask});
    for (const auto& e : allowed_) acl_.push_back({0, e.account, e.mask});
}

void SecurityDesc::Add(std::vector<AccessEntry>& list, const AccountSid& account, uint32_t mask, int& status) {
    // Accounts compare by authority and subauthorities only, so a second add for the same account
    // fails whatever its mask, and the first mask stays.
    if (std::any_of(list.begin(), list.end(), [&](const AccessEntry& e) { return e.account == account; })) {
        status = kSecurityInvalidData;
        return;
    }
    list.push_back({account, mask});
    status = kSecurityOk;
}

void SecurityDesc::Remove(std::vector<AccessEntry>& list, const AccountSid& account, int& status) {
    // Only the first match is removed; Parse skips the duplicate check, so a parsed list may still
    // hold another entry for the account.
    auto it = std::find_if(list.begin(), list.end(), [&](const AccessEntry& e) { return e.account == account; });
    if (it == list.end()) {
        status = kSecurityInvalidData;
        return;
    }
    list.erase(it);
    status = kSecurityOk;
}

void SecurityDesc::SetOwner(const AccountSid& account) {
    owner_ = account;
    status_ = kSecurityOk;
    Rebuild();
}

void SecurityDesc::AddAllowed(const AccountSid& account, uint32_t mask) {
    Add(allowed_, account, mask, status_);
    Rebuild();
}

void SecurityDesc::AddDenied(const AccountSid& account, uint32_t mask) {
    Add(denied_, account, mask, status_);
    Rebuild();
}

void SecurityDesc::RemoveAllowed(const AccountSid& account) {
    Remove(allowed_, account, status_);
    Rebuild();
}

void SecurityDesc::RemoveDenied(const AccountSid& account) {
    Remove(denied_, account, status_);
    Rebuild();
}

// A name that cannot be looked up changes nothing and leaves its status.
#define KX_BY_NAME(call)                               \
    auto account = AccountSid::FromName(name);         \
    if (!account) {                                    \
        status_ = kSecurityNoneMapped;                 \
        return false;                                  \
    }                                                  \
    call;                                              \
    return status_ == kSecurityOk;

// The result follows status_ as set by the wrapped call, e.g. AddAllowedByName for an account
// already present returns false with kSecurityInvalidData.
bool SecurityDesc::SetOwnerByName(std::string_view name) { KX_BY_NAME(SetOwner(*account)) }
bool SecurityDesc::AddAllowedByName(std::string_view name, uint32_t mask) { KX_BY_NAME(AddAllowed(*account, mask)) }
bool SecurityDesc::AddDeniedByName(std::string_view name, uint32_t mask) { KX_BY_NAME(AddDenied(*account, mask)) }
bool SecurityDesc::RemoveAllowedByName(std::string_view name) { KX_BY_NAME(RemoveAllowed(*account)) }
bool SecurityDesc::RemoveDeniedByName(std::string_view name) { KX_BY_NAME(RemoveDenied(*account)) }
#undef KX_BY_NAME

// Clearing leaves status_ as the previous call set it.
void SecurityDesc::ClearAllowed() {
    allowed_.clear();
    Rebuild();
}

void SecurityDesc::ClearDenied() {
    denied_.clear();
    Rebuild();
}

void SecurityDesc::Parse(const AccountSid& owner, const std::vector<AccessControlEntry>& list) {
    owner_ = owner;
    allowed_.clear();
    denied_.clear();
    for (const auto& e : list) {
        // Types other than 0 and 1 are dropped, and entries go in without the duplicate check of
        // Add.
        if (e.type == 0) allowed_.push_back({e.account, e.mask});
        else if (e.type == 1) denied_.push_back({e.account, e.mask});
    }
    status_ = kSecurityOk;
    Rebuild();
}

bool SecurityDesc::DumpToFile(const std::string& path) const {
    std::ofstream out(path, std::ios::trunc);
    if (!out) return false;
    auto who = [](const AccountSid& a) {
        // An account with an empty domain, such as Everyone, prints without a backslash: "Everyone
        // (S-1-1-0)".
        return (a.domain().empty() ? a.name() : a.domain() + "\\" + a.name()) + " (" + a.text() + ")";
    };
    out << "Owner: " << (owner_ ? who(*owner_) : std::string("(none)")) << "\n";
    out << "Access: " << acl_.size() << " entries\n";
    for (const auto& e : acl_) {
        char mask[16];
        // "0x", eight hex digits and the terminator need 11 bytes; GENERIC_WRITE prints as
        // 0x40000000.
        snprintf(mask, sizeof mask, "0x%08X", e.mask);
        // "denied " carries a trailing space so both words take seven characters and the mask
        // column lines up.
        out << "  " << (e.type == 0 ? "allowed" : "denied ") << " " << mask << " " << who(e.account) << "\n";
    }
    // Flushing before returning makes a failed write show up as false.
    return bool(out.flush());
}

}  // namespace kx
