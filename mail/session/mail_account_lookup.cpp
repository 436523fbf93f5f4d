// The address lookup over the directory's account walk (the document's virtual operations).
#include <cstring>
#include <string>

#include "directory/extern_mail_list.h"
#include "engine/core/engine_doc.h"
#include "mail/session/mail_accounts.h"
#include "platform/base/nocase.h"

namespace kx::mail {

namespace {

// A fixed text field: up to its first NUL, never past its end.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

bool FindMailboxIdByAddress(EngineDoc* doc, const char* address, int* id) {
    *id = -1;
    if (!doc || !address) return false;
    const std::string wanted(address);
    const std::string localDomain = Field(doc->Settings.hostname, sizeof doc->Settings.hostname);
    MailAccountEntry entry{};
    for (int r = doc->FirstMailAccount(&entry, nullptr); r == 0; r = doc->NextMailAccount(&entry, nullptr)) {
        std::string owner = Field(entry.owner, sizeof entry.owner);
        bool match = !owner.empty() && owner == wanted;
        if (!match && EqualsNoCase(Field(entry.server, sizeof entry.server), kOwnMailDomain)) {
            std::string local = Field(entry.user, sizeof entry.user) + "@" + localDomain;
            match = EqualsNoCase(local, wanted);
        }
        if (match) {
            *id = entry.mailbox;
            return true;
        }
    }
    return false;
}

}  // namespace kx::mail
