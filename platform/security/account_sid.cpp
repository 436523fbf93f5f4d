/*
 * Maps between account identifiers in the "S-1-<authority>-<sub>..." text form, account names and
 * Unix uids and gids. Every AccountSid comes from the private constructor. That constructor writes
 * the canonical text and fills name, domain and use. It takes them from three fixed identifiers
 * or, under authority 22, from the passwd or group database. FromText and FromName parse their
 * input and hand it to that constructor or to the fixed factories. FileOwnerUid maps an identifier
 * back to the uid that RegKeySecurity passes to chown.
 */
#include "platform/security/security.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

namespace kx {

namespace {
enum : int { kUseUser = 1, kUseGroup = 2, kUseAlias = 4, kUseWellKnownGroup = 5 };
constexpr uint32_t kUnixAuthority = 22;  // S-1-22-1-<uid> users, S-1-22-2-<gid> groups

std::optional<std::string> UserName(uint32_t uid) {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // A lookup error and an absent uid both give nullopt, so the constructor keeps the unknown
    // names.
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) != 0 || !res) return std::nullopt;
    return std::string(res->pw_name);
}

std::optional<std::string> GroupName(uint32_t gid) {
    struct group gr, *res = nullptr;
    char buf[8192];
    if (getgrgid_r(gid, &gr, buf, sizeof buf, &res) != 0 || !res) return std::nullopt;
    return std::string(res->gr_name);
}
}  // namespace

bool IsUserAdministrator() { return geteuid() == 0; }

// The text is rebuilt from the numbers, e.g. authority 5 with subs {32, 544} gives "S-1-5-32-544";
// leading zeros accepted by FromText do not survive here.
AccountSid::AccountSid(uint8_t authority, std::vector<uint32_t> subs) : authority_(authority), subs_(std::move(subs)) {
    text_ = "S-1-" + std::to_string(authority_);
    for (uint32_t s : subs_) text_ += "-" + std::to_string(s);
    name_ = "Unknown Account";
    domain_ = "Unknown Domain";
    auto is = [&](uint8_t a, std::initializer_list<uint32_t> s) {
        return authority_ == a && subs_ == std::vector<uint32_t>(s);
    };
    if (is(5, {18})) {
        name_ = "SYSTEM", domain_ = "NT AUTHORITY", use_ = kUseWellKnownGroup;
    } else if (is(5, {32, 544})) {
        name_ = "Administrators", domain_ = "BUILTIN", use_ = kUseAlias;
    } else if (is(1, {0})) {
        name_ = "Everyone", domain_ = "", use_ = kUseWellKnownGroup;
    } else if (authority_ == kUnixAuthority && subs_.size() == 2 && (subs_[0] == 1 || subs_[0] == 2)) {
        auto n = subs_[0] == 1 ? UserName(subs_[1]) : GroupName(subs_[1]);
        if (n) {
            name_ = *n;
            domain_ = subs_[0] == 1 ? "Unix User" : "Unix Group";
            use_ = subs_[0] == 1 ? kUseUser : kUseGroup;
        }
    }
}

std::optional<AccountSid> AccountSid::FromText(std::string_view text) {
    // At least one digit must follow "S-1-", and a lowercase 's' is accepted too.
    if (text.size() < 5 || (text[0] != 'S' && text[0] != 's') || text.substr(1, 3) != "-1-") return std::nullopt;
    std::vector<uint64_t> numbers;
    size_t i = 4;
    // Trace "S-1-5-32-544": numbers becomes {5, 32, 544}. "S-1-5--3" fails at the second dash and
    // "S-1-5-" fails at the end, because each part needs a digit.
    while (true) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        uint64_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + uint64_t(text[i] - '0');
            // Checked after every digit, so v is at most 4294967295 before the multiply and v*10
            // cannot overflow 64 bits; "4294967296" is rejected.
            if (v > 0xFFFFFFFFull) return std::nullopt;
            ++i;
        }
        numbers.push_back(v);
        if (i == text.size()) break;
        if (text[i] != '-') return std::nullopt;
        ++i;
    }
    // The first number is the authority and must fit uint8_t; at most 15 subauthorities may follow
    // it.
    if (numbers[0] > 255 || numbers.size() > 16) return std::nullopt;
    std::vector<uint32_t> subs;
    for (size_t k = 1; k < numbers.size(); ++k) subs.push_back(uint32_t(numbers[k]));
    return AccountSid(uint8_t(numbers[0]), std::move(subs));
}

std::optional<AccountSid> AccountSid::FromName(std::string_view name) {
    const std::string n(name);
    if (n.empty()) return std::nullopt;
    // The fixed names are matched case-insensitively before the databases, so a local account
    // spelled like them resolves to the fixed identifier; a name that is both a user and a group
    // resolves to the user.
    if (strcasecmp(n.c_str(), "SYSTEM") == 0) return System();
    if (strcasecmp(n.c_str(), "Administrators") == 0) return Administrators();
    if (strcasecmp(n.c_str(), "Everyone") == 0) return Everyone();
    {
        struct passwd pw, *res = nullptr;
        char buf[4096];
        if (getpwnam_r(n.c_str(), &pw, buf, sizeof buf, &res) == 0 && res) return ForUid(res->pw_uid);
    }
    {
        struct group gr, *res = nullptr;
        char buf[8192];
        if (getgrnam_r(n.c_str(), &gr, buf, sizeof buf, &res) == 0 && res)
            return AccountSid(kUnixAuthority, {2, uint32_t(res->gr_gid)});
    }
    return std::nullopt;
}

AccountSid AccountSid::Administrators() { return AccountSid(5, {32, 544}); }
AccountSid AccountSid::Everyone() { return AccountSid(1, {0}); }
AccountSid AccountSid::System() { return AccountSid(5, {18}); }
AccountSid AccountSid::ForUid(uint32_t uid) { return AccountSid(kUnixAuthority, {1, uid}); }

std::optional<uint32_t> AccountSid::FileOwnerUid() const {
    // ForUid(0) also yields 0 through the next line, yet it does not compare equal to
    // Administrators.
    if (*this == Administrators() || *this == System()) return 0u;
    // Groups (sub 2) and every other identifier give nullopt.
    if (authority_ == kUnixAuthority && subs_.size() == 2 && subs_[0] == 1) return subs_[1];
    return std::nullopt;
}

}  // namespace kx
