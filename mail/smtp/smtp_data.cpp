// Message data of an SMTP transaction and its store step.
#include <algorithm>
#include <optional>

#include "mail/session/mail_trace.h"
#include "mail/smtp/smtp_protocol.h"
#include "mail/store/mbx_store.h"

namespace kx::mail {

void SmtpProtocol::SMTPParseDataLine(const LinePiece& piece, ReplySink& out) {
    // Data lines begin after a CR LF; the first piece after DATA begins one whatever ended the command.
    bool lineStart = state_.dataFirstPiece ? piece.startsLine : piece.afterCrLf;
    state_.dataFirstPiece = false;
    if (lineStart && piece.text == ".\r\n") {
        state_.dataMode = false;
        TraceLine(ctx_.Trace(), "IP W%u: message completed", sessionNo_);
        std::string reply;
        if (state_.heloDomain.empty()) reply = "500 syntax error. Host name not present.\r\n";
        else if (state_.reversePath.empty()) reply = "500 syntax error. Missing MAIL keyword.\r\n";
        else if (state_.forwardPaths.empty()) reply = "500 syntax error. Missing RCPT keyword.\r\n";
        else if (state_.dataOverflow)
            reply = "552 Requested mail action aborted: exceeded storage allocation\r\n";
        else if (state_.dataLines.empty()) reply = "500 syntax error. Missing message data.\r\n";
        else if (SMTPStoreMessage()) reply = "250 OK\r\n";
        else reply = "451 Requested action aborted: local error in processing\r\n";
        SMTPResetMessage();
        Reply(out, reply);
        return;
    }
    if (state_.dataOverflow) return;
    // The transparency dot of a line is not part of the message.
    size_t skip = lineStart && piece.text.front() == '.' ? 1 : 0;
    size_t length = piece.text.size() - skip;
    if (length == 0) return;
    if (state_.dataBytes + length > limits_.maxMessageBytes || state_.dataLines.size() >= limits_.maxMessageLines) {
        TraceLine(ctx_.Trace(), "IP W%u: message too large, data dropped", sessionNo_);
        state_.dataOverflow = true;
        std::vector<std::string>().swap(state_.dataLines);
        return;
    }
    state_.dataBytes += length;
    state_.dataLines.emplace_back(piece.text, skip);
}

bool SmtpProtocol::SMTPStoreMessage() {
    TraceLog* trace = ctx_.Trace();
    if (!state_.messageOpen) {
        TraceLine(trace, "SMTPStoreMessage %u: message not present", sessionNo_);
        return false;
    }
    if (state_.heloDomain.empty()) {
        TraceLine(trace, "SMTPStoreMessage %u: host name not present", sessionNo_);
        return false;
    }
    if (state_.reversePath.empty()) {
        TraceLine(trace, "SMTPStoreMessage %u: MAIL name not present", sessionNo_);
        return false;
    }
    if (state_.forwardPaths.empty()) {
        TraceLine(trace, "SMTPStoreMessage %u: RCPT not present", sessionNo_);
        return false;
    }
    if (state_.dataLines.empty()) {
        TraceLine(trace, "SMTPStoreMessage %u: DATA not present", sessionNo_);
        return false;
    }
    QVMbxList* store = ctx_.Store();
    if (!store) {
        TraceLine(trace, "SMTPStoreMessage %u: mailbox store not running", sessionNo_);
        return false;
    }
    TraceLine(trace, "SMTPTransact: check for internal destinations");

    // Local delivery: each local recipient gets its own copy, listing itself and the recipients not yet
    // delivered as its envelope. A mailbox named again (the same address twice, or two addresses of one
    // account) gets one copy, not one per mention: a thousand RCPTs are no thousand copies.
    bool localFailed = false;
    std::vector<uint32_t> delivered;
    auto& paths = state_.forwardPaths;
    for (size_t i = 0; i < paths.size();) {
        std::string address = paths[i];
        size_t b = address.find_first_not_of(' ');
        size_t e = address.find_last_not_of(' ');
        address = b == std::string::npos ? std::string() : address.substr(b, e - b + 1);
        if (!address.empty() && address.front() == '<') address.erase(0, 1);
        if (!address.empty() && address.back() == '>') address.pop_back();
        uint32_t id = 0;
        if (!ctx_.FindMailboxIdByAddress(address, id)) {
            ++i;
            continue;
        }
        if (std::find(delivered.begin(), delivered.end(), id) != delivered.end()) {
            paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        QVMbx* mbx = store->OpenMbxById(id, true);
        if (!mbx) {
            TraceLine(trace, "SMTPTransact: error connecting to <%s>'s mailbox.", paths[i].c_str());
            localFailed = true;
            ++i;
            continue;
        }
        uint32_t msgId = 0;
        bool stored = mbx->CreateMsg(msgId, state_.heloDomain, state_.reversePath, &paths, state_.dataLines,
                                     MsgFlagRecent);
        mbx->Release();
        if (stored) {
            delivered.push_back(id);
            paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            TraceLine(trace, "SMTPTransact: error sending message to <%s>'s mailbox.", paths[i].c_str());
            localFailed = true;
            ++i;
        }
    }

    // An unknown peer's recipients were all local (the others were refused at RCPT): a local copy that
    // could not be stored must not be answered with 250.
    if (type_ != kSmtpSessionKnown) return !localFailed;
    if (paths.empty()) return true;

    // A known client's remaining recipients (outside addresses, and local ones whose copy failed) go to
    // the outgoing queue as one message.
    QVMbx* queue = store->OpenMbxById(MBX_ID_OUTGOING, true);
    if (!queue) {
        TraceLine(trace, "SMTPStoreMessage %u: Error opening MBX %08x", sessionNo_, MBX_ID_OUTGOING);
        return false;
    }
    uint32_t msgId = 0;
    std::string localDomain = ctx_.LocalMailDomain();
    std::optional<std::string> stripDomain;
    if (!localDomain.empty()) stripDomain = localDomain;
    bool queued = queue->CreateMsg(msgId, state_.heloDomain, state_.reversePath, &paths, state_.dataLines,
                                   MsgFlagRecent, 0, stripDomain);
    queue->Release();
    if (!queued) {
        TraceLine(trace, "SMTPStoreMessage %u: error creating message", sessionNo_);
        return false;
    }
    TraceLine(trace, "SMTPStoreMessage %u: message id %08x created.", sessionNo_, msgId);
    return true;
}

}  // namespace kx::mail
