/*
 * Applies a descriptor to the one registry file: the owner is read from the file's uid and written
 * back to it, and the mode is forced to 0600. The constructor loads the owner through stat. Apply
 * maps the owner to a uid with FileOwnerUid before calling chown and chmod.
 * SecureProductRegistryKeys runs this for each product key over the same file.
 */
#include "platform/security/security.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

RegKeySecurity::RegKeySecurity(std::string registryFile, std::string keyPath)
    : file_(std::move(registryFile)), key_(std::move(keyPath)) {
    if (file_.empty() || key_.empty()) {
        status_ = kSecurityInvalidParameter;
        return;
    }
    Load();
}

int RegKeySecurity::Load() {
    struct stat st {};
    if (stat(file_.c_str(), &st) != 0) {
        status_ = errno == ENOENT ? kSecurityFileNotFound : kSecurityAccessDenied;
        return status_;
    }
    // uid 0 is read as Administrators rather than ForUid(0), so a file secured by Apply reads back
    // equal to the owner it was given; the list is empty because the file holds none.
    Parse(st.st_uid == 0 ? AccountSid::Administrators() : AccountSid::ForUid(st.st_uid), {});
    return status_;
}

int RegKeySecurity::Apply() {
    if (file_.empty() || key_.empty()) return status_ = kSecurityInvalidParameter;
    if (!owner()) return status_ = kSecurityInvalidParameter;
    const auto uid = owner()->FileOwnerUid();
    if (!uid) return status_ = kSecurityNoneMapped;
    // Group 0 goes with uid 0; gid_t(-1) tells chown to leave the group as it is.
    const gid_t gid = *uid == 0 ? 0 : gid_t(-1);
    int first = kSecurityOk;
    // errno is tested right after chown, so a missing file returns here before chmod runs.
    const bool ownerRefused = chown(file_.c_str(), *uid, gid) != 0;
    if (ownerRefused && errno == ENOENT) return status_ = kSecurityFileNotFound;
    // A chmod error takes precedence; the retried chown can set AccessDenied only when chmod
    // succeeded.
    if (chmod(file_.c_str(), 0600) != 0) first = errno == ENOENT ? kSecurityFileNotFound : kSecurityAccessDenied;
    if (ownerRefused && chown(file_.c_str(), *uid, gid) != 0 && first == kSecurityOk) first = kSecurityAccessDenied;
    return status_ = first;
}

std::vector<std::string> ProductRegistryKeys() {
    std::vector<std::string> keys = {"Software\\Vasker",
                                     "Software\\Vasker\\Orvane",
                                     "Software\\Vasker\\Orvane\\Protocols",
                                     "Software\\Vasker\\Orvane\\MailServer",
                                     "Software\\Vasker\\Orvane\\FaxServer",
                                     "Software\\Vasker\\Orvane\\FwdTable"};
    // Six fixed keys, then 20 and 30 numbered ones: 56 in all, with the first numbered key at
    // index 6.
    for (int i = 0; i < 20; ++i) keys.push_back("Software\\Vasker\\Orvane\\Protocols\\Port_" + std::to_string(i));
    for (int i = 0; i < 30; ++i) keys.push_back("Software\\Vasker\\Orvane\\FwdTable\\Table_" + std::to_string(i));
    return keys;
}

int SecureProductRegistryKeys(const std::string& registryFile, bool isAdministrator) {
    if (!isAdministrator) return kSecurityOk;
    int status = kSecurityOk;
    for (const auto& key : ProductRegistryKeys()) {
        RegKeySecurity sec(registryFile, key);
        // A constructor error is kept in status, but a later key's Apply result overwrites it.
        if (sec.status() != kSecurityOk) {
            status = sec.status();
            continue;  // a missing file: nothing to secure
        }
        sec.ClearAllowed();
        sec.ClearDenied();
        // Apply reads only the owner; the allowed entries below shape the in-memory list alone.
        sec.SetOwner(AccountSid::Administrators());
        sec.AddAllowed(AccountSid::Administrators(), GENERIC_ALL);
        sec.AddAllowed(AccountSid::Everyone(), GENERIC_ALL);
        sec.AddAllowed(AccountSid::System(), GENERIC_ALL);
        status = sec.Apply();
    }
    return status;
}

}  // namespace kx
