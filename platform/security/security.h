// Security of the product's configuration on Linux. Every key of the product lives in one registry
// file, so securing the keys means: the file belongs to the administrator (uid 0) and only its owner
// may read or write it (mode 0600; it holds mail passwords). The access-list classes below keep the
// rules of the owner/allowed/denied model on their own, without a Windows access list underneath.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Status codes of the model (system error numbers).
inline constexpr int kSecurityOk = 0;
inline constexpr int kSecurityAccessDenied = 5;       // the file's owner or mode may not be changed
inline constexpr int kSecurityInvalidData = 13;       // duplicate add, or remove of a missing entry
inline constexpr int kSecurityInvalidParameter = 87;  // no file or key given
inline constexpr int kSecurityNoneMapped = 1332;      // an account name that cannot be looked up
inline constexpr int kSecurityFileNotFound = 2;

inline constexpr uint32_t GENERIC_ALL = 0x10000000;
inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;

// The administrator is the effective uid 0.
bool IsUserAdministrator();

// An account and its identifier. Known identifiers: S-1-5-18 "SYSTEM", S-1-5-32-544 "Administrators",
// S-1-1-0 "Everyone", and the local users and groups as S-1-22-1-<uid> and S-1-22-2-<gid>.
class AccountSid {
public:
    // From the text form "S-1-<authority>-<sub>-..."; nullopt when it is not one. Unknown
    // identifiers get the names "Unknown Account" and "Unknown Domain".
    static std::optional<AccountSid> FromText(std::string_view sidText);
    // From an account name (case-insensitive); nullopt when the name is not known here.
    static std::optional<AccountSid> FromName(std::string_view name);
    static AccountSid Administrators();
    static AccountSid Everyone();
    static AccountSid System();
    static AccountSid ForUid(uint32_t uid);

    const std::string& text() const { return text_; }
    const std::string& name() const { return name_; }
    const std::string& domain() const { return domain_; }
    int use() const { return use_; }
    // The uid that owns a file for this account: 0 for the administrators and SYSTEM, the uid of a
    // local user; nullopt for anything else.
    std::optional<uint32_t> FileOwnerUid() const;

    bool operator==(const AccountSid& other) const { return authority_ == other.authority_ && subs_ == other.subs_; }

private:
    AccountSid(uint8_t authority, std::vector<uint32_t> subs);
    uint8_t authority_ = 0;
    std::vector<uint32_t> subs_;
    std::string text_, name_, domain_;
    int use_ = 0;
};

struct AccessEntry {
    AccountSid account;
    uint32_t mask;
};

// One entry of a built access list: type 0 allowed, 1 denied.
struct AccessControlEntry {
    uint8_t type;
    AccountSid account;
    uint32_t mask;
};

class SecurityDesc {
public:
    int status() const { return status_; }
    const std::optional<AccountSid>& owner() const { return owner_; }
    const std::vector<AccessEntry>& allowed() const { return allowed_; }
    const std::vector<AccessEntry>& denied() const { return denied_; }
    // The access list as rebuilt after every change: every denied entry, then every allowed one.
    const std::vector<AccessControlEntry>& accessList() const { return acl_; }

    void SetOwner(const AccountSid& account);
    bool SetOwnerByName(std::string_view name);
    void AddAllowed(const AccountSid& account, uint32_t mask);
    bool AddAllowedByName(std::string_view name, uint32_t mask);
    void AddDenied(const AccountSid& account, uint32_t mask);
    bool AddDeniedByName(std::string_view name, uint32_t mask);
    void RemoveAllowed(const AccountSid& account);
    bool RemoveAllowedByName(std::string_view name);
    void RemoveDenied(const AccountSid& account);
    bool RemoveDeniedByName(std::string_view name);
    void ClearAllowed();
    void ClearDenied();
    // Takes an owner and an access list as read: type 0 entries become allowed, type 1 denied, other
    // types are dropped.
    void Parse(const AccountSid& owner, const std::vector<AccessControlEntry>& list);
    // A readable report of owner and entries; false when the file cannot be written.
    bool DumpToFile(const std::string& path) const;

protected:
    void Rebuild();
    int status_ = kSecurityOk;

private:
    static void Add(std::vector<AccessEntry>& list, const AccountSid& account, uint32_t mask, int& status);
    static void Remove(std::vector<AccessEntry>& list, const AccountSid& account, int& status);
    std::optional<AccountSid> owner_;
    std::vector<AccessEntry> allowed_, denied_;
    std::vector<AccessControlEntry> acl_;
};

// The security of one key of the registry file. Every key of the file shares the file's owner.
class RegKeySecurity : public SecurityDesc {
public:
    // An empty file or key path gives status 87 and an empty descriptor; otherwise Load.
    RegKeySecurity(std::string registryFile, std::string keyPath);
    // Reads the owner from the file (no access list: the file has only its mode).
    int Load();
    // Gives the file to the owner's uid and makes it readable and writable by its owner only. A refused
    // owner change does not stop the mode change; the owner is then tried once more.
    int Apply();

private:
    std::string file_;
    std::string key_;
};

// The keys of the product, in the order they are secured.
std::vector<std::string> ProductRegistryKeys();
// Start-up step: nothing unless the process is the administrator; otherwise each product key gets
// owner Administrators and GENERIC_ALL for Administrators, Everyone and SYSTEM, which on this system
// means the registry file becomes root's with mode 0600. Returns the status of the last key.
int SecureProductRegistryKeys(const std::string& registryFile, bool isAdministrator);

}  // namespace kx
