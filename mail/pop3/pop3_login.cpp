// POP3 login and logout: USER, PASS (which builds the maildrop and its snapshot) and QUIT.
#include <cinttypes>
#include <cstdio>

#include "mail/pop3/pop3_protocol.h"
#include "mail/session/mail_trace.h"
#include "mail/session/session_command.h"
#include "mail/store/mbx_store.h"

namespace kx::mail {

namespace {

constexpr const char* kAlreadyLogged = "-ERR syntax error in command sequence, already logged\r\n";

std::string MaildropLine(const std::string& user, uint32_t count, uint64_t size) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " maildrop has %u message (%" PRIu64 " bytes)\r\n", count, size);
    return "+OK " + user + buf;
}

}  // namespace

void Pop3Protocol::POP3ParseUSER(const std::string& argument, ReplySink& out) {
    if (loggedIn_) return Reply(out, kAlreadyLogged);
    userName_ = CutAndTrim(argument);
    if (userName_.empty()) return Reply(out, "-ERR syntax error in command arguments, user name expected\r\n");
    // Only the user of the peer's client record gets mail here.
    if (userName_ != ctx_.ClientMailUser()) {
        std::string reply = "-ERR sorry, " + userName_ + " doesn't get his mail here\r\n";
        userName_.clear();
        password_.clear();
        return Reply(out, reply);
    }
    password_ = ctx_.ClientMailPassword();
    Reply(out, "+OK hello " + userName_ + "\r\n");
}

void Pop3Protocol::POP3ParsePASS(const std::string& argument, ReplySink& out) {
    if (loggedIn_) return Reply(out, kAlreadyLogged);
    if (userName_.empty()) return Reply(out, "-ERR syntax error in command sequence, USER expected\r\n");
    if (CutAndTrim(argument) != password_) {
        userName_.clear();
        return Reply(out, "-ERR invalid password\r\n");
    }
    if (!BuildMaildrop()) {
        std::string reply = "-ERR unable to lock " + userName_ + "'s maildrop\r\n";
        userName_.clear();
        password_.clear();
        return Reply(out, reply);
    }
    loggedIn_ = true;
    lastAccessed_ = 0;
    uint32_t count;
    uint64_t size;
    AllTotals(count, size);
    Reply(out, MaildropLine(userName_, count, size));
}

bool Pop3Protocol::BuildMaildrop() {
    QVMbxList* store = ctx_.Store();
    if (!store) return false;
    // A login of its own (not the session list's lock, which the accept function holds while it waits
    // for finished sessions).
    std::lock_guard<std::mutex> login(ctx_.LoginMutex());

    // The user's folder: one plain name inside the store, found without case on disk.
    std::vector<std::string> parts;
    if (!QVMbxList::SplitMbxName(userName_, parts) || parts.size() != 1) return false;
    if (!store->MakeFolder(userName_)) return false;

    ReleaseMaildrop();
    mailbox_ = store->OpenMbxByName(userName_ + "\\INBOX", true);
    if (!mailbox_) return false;

    // Mail waiting in the provider accounts' mailboxes moves into the maildrop. Each move takes the
    // locks it needs itself (account, then maildrop), so no lock is held here across it.
    for (uint32_t id : ctx_.AccountMailboxIds()) {
        QVMbx* account = store->OpenMbxById(id, true);
        if (!account) continue;
        if (!account->MoveMsgsTo(kAllMsgs, mailbox_))
            TraceLine(ctx_.Trace(), "IP W%u: Mbx %u. Error moving messages", sessionNo_, id);
        account->Release();
    }

    mailbox_->Lock(kWaitForever);
    mailbox_->ClearMsgFlags(kPop3DeleteMark);
    snapshot_.clear();
    uint32_t count = 0;
    bool ok = mailbox_->GetMsgCount(count);
    for (uint32_t i = 0; ok && i < count; ++i) {
        SnapshotEntry e{0, 0, false};
        ok = mailbox_->GetMsgIdAt(i, e.id) && mailbox_->GetMsgSizeAt(i, e.size);
        snapshot_.push_back(e);
    }
    if (ok) ok = mailbox_->GetUIDValidity(uidValidity_);
    snapLastAdded_ = mailbox_->GetLastAddedId();
    snapRemovalStamp_ = mailbox_->GetRemovalStamp();
    mailbox_->Unlock();
    if (!ok) {
        ReleaseMaildrop();
        return false;
    }
    return true;
}

void Pop3Protocol::ReleaseMaildrop() {
    if (mailbox_) mailbox_->Release();
    mailbox_ = nullptr;
    snapshot_.clear();
    snapLastAdded_ = 0;
    snapRemovalStamp_ = 0;
}

void Pop3Protocol::ConnectionEnded() {
    loggedIn_ = false;
    lastAccessed_ = 0;
    ReleaseMaildrop();
}

void Pop3Protocol::POP3ParseQUIT(ReplySink& out) {
    const std::string& host = ctx_.LocalHostName();
    endRequested_ = true;
    if (!loggedIn_) return Reply(out, "+OK " + host + " POP3 server signing off\r\n");

    // Update: exactly the messages this session marked are deleted.
    bool allDeleted = true;
    uint32_t left = 0, leftSize = 0;
    if (mailbox_) {
        mailbox_->Lock(kWaitForever);
        for (const auto& e : snapshot_)
            if (e.marked && !mailbox_->DeleteMsg(e.id)) {
                uint32_t flags;  // one that is gone already (taken by another reader) counts as deleted
                if (mailbox_->GetMsgFlagsById(e.id, flags)) allDeleted = false;
            }
        mailbox_->CountMsgsByFlags(kAllMsgs, left, leftSize);
        mailbox_->Unlock();
    }
    loggedIn_ = false;
    lastAccessed_ = 0;
    ReleaseMaildrop();
    if (!allDeleted) {
        TraceLine(ctx_.Trace(), "IP W%u: some deleted messages not removed", sessionNo_);
        return Reply(out, "-ERR some deleted messages not removed\r\n");
    }
    if (left == 0) return Reply(out, "+OK " + host + " POP3 server signing off (maildrop empty)\r\n");
    if (left == 1) return Reply(out, "+OK " + host + " POP3 server signing off (1 message left)\r\n");
    Reply(out, "+OK " + host + " POP3 server signing off (" + std::to_string(left) + " messages left)\r\n");
}

}  // namespace kx::mail
