/*
 * Counts a client's used mail account slots and copies their mailbox ids into a caller buffer of
 * bounded capacity.
 */
#include "mail/session/mail_accounts.h"

#include <cstring>
#include <string>

#include "engine/core/client_info.h"

namespace kx::mail {

bool CollectMailboxIds(const ClientInfo* info, unsigned* count, unsigned* used, uint32_t ids[]) {
    unsigned capacity = *count;
    unsigned n = 0;
    while (n < static_cast<unsigned>(kMailAccounts) && info->mail.accounts[n].user[0] != '\0') ++n;
    *used = n;
    unsigned copied = 0;
    // A null ids array copies nothing, so *count becomes 0 while *used still gives n.
    for (; copied < n && copied < capacity && ids; ++copied)
        ids[copied] = static_cast<uint32_t>(info->mail.accounts[copied].mailbox);
    *count = copied;
    return true;
}

}  // namespace kx::mail
