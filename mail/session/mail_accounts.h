// Lookups over the users' external mail accounts that the mail servers use: the mailbox ids of one
// client's accounts (POP3 and IMAP login) and the local mailbox of an address (SMTP local delivery).
#pragma once
#include <cstdint>

namespace kx {
class EngineDoc;
struct ClientInfo;
}  // namespace kx

namespace kx::mail {

// On entry *count is the capacity of ids. *used gets the number of used account entries of the
// client's mail block (from the first, up to the first with an empty user name, at most ten); the
// mailbox ids of the first min(*used, capacity) go to ids and their number to *count. Always true.
bool CollectMailboxIds(const ClientInfo* info, unsigned* count, unsigned* used, uint32_t ids[]);

// *id = -1; walks the accounts of the directory. An entry matches when its address is exactly
// `address`, or when its server is the product's own mail domain and "<user>@<local mail domain>"
// equals `address` without case. True with the entry's mailbox id on a match.
bool FindMailboxIdByAddress(EngineDoc* doc, const char* address, int* id);

}  // namespace kx::mail
