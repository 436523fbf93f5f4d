// The directory's answer for one client, carried by every connection.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kx {

// One external mail account of a user (252 bytes).
struct MailAccountEntry {
    char server[61];
    char user[61];       // the entry is used when this is non-empty; used entries come first
    char password[62];
    int32_t mailbox;     // slot index in an item, mailbox id in a ClientInfo copy
    char owner[61];
    char unused[3];
};
static_assert(sizeof(MailAccountEntry) == 252);
static_assert(offsetof(MailAccountEntry, user) == 61 && offsetof(MailAccountEntry, password) == 122);
static_assert(offsetof(MailAccountEntry, mailbox) == 184 && offsetof(MailAccountEntry, owner) == 188);

constexpr int kMailAccounts = 10;

// A user's mail block: local mailbox login and up to ten external accounts (2648 bytes).
struct ExternMailBlock {
    int32_t mailEnabled;   // non-zero = local mailbox and mail login
    char mailUser[61];
    char mailPassword[63];
    MailAccountEntry accounts[kMailAccounts];
};
static_assert(sizeof(ExternMailBlock) == 2648);
static_assert(offsetof(ExternMailBlock, mailUser) == 4 && offsetof(ExternMailBlock, mailPassword) == 65);
static_assert(offsetof(ExternMailBlock, accounts) == 128);

struct ClientInfo {
    char name[255];
    char userName[255];
    char addressText[255];
    char comment[255];
    int32_t rights;
    int32_t extraRights;
    int16_t found;
    ExternMailBlock mail;
};
static_assert(sizeof(ClientInfo) == 3680);
static_assert(offsetof(ClientInfo, rights) == 1020 && offsetof(ClientInfo, extraRights) == 1024);
static_assert(offsetof(ClientInfo, found) == 1028 && offsetof(ClientInfo, mail) == 1032);

inline bool MailEnabled(const ClientInfo& ci) { return ci.mail.mailEnabled != 0; }

}  // namespace kx
