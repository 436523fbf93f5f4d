/*
 * Implements the context that SMTP and POP3 sessions use, over the engine document and a private
 * copy of the peer's client record. The constructor copies the record and reads the host name,
 * listen port and row sign from the settings once, so later calls never go back to the settings.
 * Address lookups go to the directory's account walk, and the mailbox count to the client's own
 * account block.
 */
#include "mail/session/engine_mail_context.h"

#include <cstring>

#include "directory/extern_mail_list.h"
#include "engine/core/engine_doc.h"
#include "mail/session/mail_accounts.h"
#include "mail/session/session_command.h"
#include "mail/store/mbx_store.h"
#include "platform/base/nocase.h"

namespace kx::mail {

namespace {

// Reads a fixed-size text field up to its first NUL but never past `size` bytes, so an
// unterminated field yields at most `size` characters.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

EngineMailContext::EngineMailContext(EngineDoc* doc, const ClientInfo* client, int row, TraceLog* trace,
                                     std::mutex* loginMutex)
    : doc_(doc), row_(row), trace_(trace), loginMutex_(loginMutex) {
    // A null client leaves client_ zero-initialized, so every field read from it comes back empty.
    if (client) client_ = *client;
    if (doc_) {
        const EngineSettings& s = doc_->Settings;
        localMailDomain_ = Field(s.hostname, sizeof s.hostname);
        // A row outside 0..kProtocolRows-1 keeps listenPort_ at 0 and rowSign_ empty instead of
        // indexing the table.
        if (row_ >= 0 && row_ < kProtocolRows) {
            listenPort_ = static_cast<int>(s.ProtocolTable[row_].from_cli);
            rowSign_ = Field(s.ProtocolTable[row_].sign, sizeof s.ProtocolTable[row_].sign);
        }
    }
}

const std::string& EngineMailContext::LocalHostName() { return MbxLocalHostName(); }

std::string EngineMailContext::OwnMailDomain() { return kOwnMailDomain; }

bool EngineMailContext::FindMailboxIdByAddress(const std::string& address, uint32_t& id) {
    int found = -1;
    // On failure `id` is left untouched.
    if (!mail::FindMailboxIdByAddress(doc_, address.c_str(), &found)) return false;
    id = static_cast<uint32_t>(found);
    return true;
}

QVMbxList* EngineMailContext::Store() { return MbxStoreList(); }

void EngineMailContext::LogTraffic(const std::string& line) {
    // Without a document the traffic line is dropped.
    if (!doc_) return;
    doc_->LogEvent(1, FormatTrafficLine(Field(client_.name, sizeof client_.name), listenPort_, rowSign_,
                                        MbxLocalHostName(), line));
}

std::string EngineMailContext::ClientMailUser() { return Field(client_.mail.mailUser, sizeof client_.mail.mailUser); }

std::string EngineMailContext::ClientMailPassword() {
    return Field(client_.mail.mailPassword, sizeof client_.mail.mailPassword);
}

std::vector<uint32_t> EngineMailContext::AccountMailboxIds() {
    unsigned count = 0, used = 0;
    // First pass with capacity 0 and no array only counts the used slots; the second pass, with
    // capacity set to that count, copies the ids, and resize keeps just the copied ones (three
    // used slots give a vector of three).
    CollectMailboxIds(&client_, &count, &used, nullptr);
    std::vector<uint32_t> ids(used);
    count = used;
    CollectMailboxIds(&client_, &count, &used, ids.data());
    ids.resize(count);
    return ids;
}

bool EngineMailContext::IsEtrnClient() const {
    std::string user = Field(client_.userName, sizeof client_.userName);
    // Names shorter than four bytes never match; "etrnbox" does.
    return user.size() >= 4 && EqualsNoCase(std::string_view(user).substr(0, 4), "ETRN");
}

}  // namespace kx::mail
