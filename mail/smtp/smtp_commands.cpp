// The SMTP command table and the commands outside the message data.
#include "mail/session/mail_trace.h"
#include "mail/session/session_command.h"
#include "mail/smtp/smtp_protocol.h"
#include "platform/base/nocase.h"

namespace kx::mail {

namespace {

constexpr const char* kReplyOk = "250 OK\r\n";
constexpr const char* kReplyUnrecognized = "500 Syntax error, command unrecognized\r\n";
constexpr const char* kReplyLineTooLong = "500 Syntax error, command line too long\r\n";
constexpr const char* kReplyHeloExpected = "500 Syntax error in command sequence, HELO expected\r\n";
constexpr const char* kReplyMailExpected = "500 Syntax error in command sequence, MAIL FROM: expected\r\n";

// A path with its angle brackets whose inside is not longer than the cap.
bool PathFits(const std::string& path, size_t cap) { return path.size() <= cap + 2; }

}  // namespace

SmtpProtocol::SmtpProtocol(SmtpContext& context, int sessionType, uint32_t sessionNo, SmtpLimits limits)
    : ctx_(context), type_(sessionType), sessionNo_(sessionNo), limits_(limits) {}

std::string SmtpProtocol::Greeting() {
    return "220 " + ctx_.LocalHostName() + " Simple Mail Transfer Service Ready\r\n";
}

void SmtpProtocol::Reply(ReplySink& out, const std::string& text) {
    TraceLine(ctx_.Trace(), "IP W%u: <<%s>>", sessionNo_, text.c_str());
    out.Send(text);
}

void SmtpProtocol::OnPiece(const LinePiece& piece, ReplySink& out) {
    if (state_.dataMode) {
        SMTPParseDataLine(piece, out);
        return;
    }
    // The rest of a command line that did not fit in one piece: skipped up to its line end, then
    // answered once. Executing it would run text the client never sent as a command.
    if (discardingLongLine_ || !piece.startsLine) {
        discardingLongLine_ = !piece.endsLine;
        if (!discardingLongLine_) Reply(out, kReplyLineTooLong);
        return;
    }
    if (!piece.endsLine) {
        discardingLongLine_ = true;
        return;
    }
    Dispatch(piece, out);
}

void SmtpProtocol::Dispatch(const LinePiece& piece, ReplySink& out) {
    const std::string& line = piece.text;
    std::string word, argument;
    SplitCommand(line, word, argument);
    if (IsLoggedCommand(line, {"HELO", "EHLO", "MAIL FROM:", "RCPT TO:", "DATA", "Subject:", "Date:", "QUIT"}))
        ctx_.LogTraffic(line);
    if (word == "HELO") SMTPParseHELO(argument, out);
    else if (word == "MAIL") SMTPParseMAIL(argument, out);
    else if (word == "RCPT") SMTPParseRCPT(argument, out);
    else if (word == "DATA") SMTPParseDATA(argument, out);
    else if (word == "NOOP") SMTPParseNOOP(out);
    else if (word == "RSET") SMTPParseRSET(out);
    else if (word == "QUIT") SMTPParseQUIT(out);
    else Reply(out, kReplyUnrecognized);
}

void SmtpProtocol::SMTPResetMessage() {
    if (!state_.messageOpen) return;
    TraceLine(ctx_.Trace(), "IP %u: message open. Resetted", sessionNo_);
    state_.reversePath.clear();
    state_.forwardPaths.clear();
    state_.dataLines.clear();
    state_.dataBytes = 0;
    state_.dataOverflow = false;
    state_.messageOpen = false;
}

void SmtpProtocol::SMTPParseHELO(const std::string& argument, ReplySink& out) {
    SMTPResetMessage();
    if (state_.loggedIn) {
        TraceLine(ctx_.Trace(), "IP W%u: already logged as <%s>. Resetted", sessionNo_, state_.heloDomain.c_str());
        state_.heloDomain.clear();
        state_.loggedIn = false;
    }
    std::string domain = CutAndTrim(argument);
    if (domain.empty()) {
        Reply(out, "501 Syntax error in parameters or arguments\r\n");
        return;
    }
    state_.heloDomain = domain;
    state_.loggedIn = true;
    Reply(out, "250 " + ctx_.LocalHostName() + "\r\n");
}

void SmtpProtocol::SMTPParseMAIL(const std::string& argument, ReplySink& out) {
    SMTPResetMessage();
    if (!state_.loggedIn) return Reply(out, kReplyHeloExpected);
    if (argument.size() <= 5 || !EqualsNoCase(std::string_view(argument).substr(0, 5), "FROM:"))
        return Reply(out, "501 Syntax error in command arguments, MAIL FROM: expected\r\n");
    std::string path = CutAndTrim(std::string_view(argument).substr(5));
    if (path.size() < 3 || path.front() != '<' || path.back() != '>' || !PathFits(path, limits_.maxPathLength)) {
        state_.reversePath.clear();
        return Reply(out, "501 Syntax error in command arguments, <reverse-path> expected\r\n");
    }
    state_.reversePath = path;
    state_.messageOpen = true;
    Reply(out, kReplyOk);
}

void SmtpProtocol::SMTPParseRCPT(const std::string& argument, ReplySink& out) {
    if (!state_.loggedIn) return Reply(out, kReplyHeloExpected);
    if (!state_.messageOpen) return Reply(out, kReplyMailExpected);
    if (argument.size() <= 3 || !EqualsNoCase(std::string_view(argument).substr(0, 3), "TO:"))
        return Reply(out, "501 Syntax error in command arguments, RCPT TO: expected\r\n");
    std::string path = CutAndTrim(std::string_view(argument).substr(3));
    bool accepted = path.size() >= 3 && path.front() == '<' && path.back() == '>' && path[1] != '@' &&
                    path.find('@') != std::string::npos && path.find('.') != std::string::npos &&
                    PathFits(path, limits_.maxPathLength);
    if (!accepted) return Reply(out, "501 Syntax error in command arguments, <forward-path> expected\r\n");
    if (state_.forwardPaths.size() >= limits_.maxRecipients) return Reply(out, "452 Too many recipients\r\n");
    std::string answer = ClassifyRecipient(path);
    if (answer == kReplyOk) state_.forwardPaths.push_back(path);
    Reply(out, answer);
}

std::string SmtpProtocol::ClassifyRecipient(const std::string& path) {
    std::string address = path.substr(1, path.size() - 2);
    uint32_t id = 0;
    if (type_ != kSmtpSessionKnown) {
        // A peer the directory does not know reaches local accounts only: the gateway is no relay.
        if (!ctx_.FindMailboxIdByAddress(address, id)) return "550 relaying denied\r\n";
        return kReplyOk;
    }
    // Mail to a fax number needs the mail-to-fax gateway, which this system does not have yet: refuse
    // it now instead of accepting mail that would go nowhere.
    if (IsFaxRecipient(path, ctx_.LocalMailDomain(), ctx_.OwnMailDomain()) &&
        !ctx_.FindMailboxIdByAddress(address, id))
        return "550 mail to fax numbers is not available\r\n";
    return kReplyOk;
}

void SmtpProtocol::SMTPParseDATA(const std::string& argument, ReplySink& out) {
    if (!state_.loggedIn) return Reply(out, kReplyHeloExpected);
    if (!state_.messageOpen) return Reply(out, kReplyMailExpected);
    if (!CutAndTrim(argument).empty())
        return Reply(out, "501 Syntax error in command arguments, no parameter expected\r\n");
    state_.dataLines.clear();
    state_.dataBytes = 0;
    state_.dataOverflow = false;
    state_.dataFirstPiece = true;
    Reply(out, "354 Start mail input; end with <CRLF>.<CRLF>\r\n");
    state_.dataMode = true;
}

void SmtpProtocol::SMTPParseNOOP(ReplySink& out) { Reply(out, kReplyOk); }

void SmtpProtocol::SMTPParseRSET(ReplySink& out) {
    SMTPResetMessage();
    Reply(out, "250 " + ctx_.LocalHostName() + "\r\n");
}

void SmtpProtocol::SMTPParseQUIT(ReplySink& out) {
    SMTPResetMessage();
    Reply(out, "221 " + ctx_.LocalHostName() + " Service closing transmission channel\r\n");
    endRequested_ = true;
}

bool IsFaxRecipient(const std::string& path, const std::string& localMailDomain, const std::string& ownDomain,
                    std::string* number) {
    if (number) number->clear();
    if (path.empty()) return false;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if ((c >= '0' && c <= '9') || c == ',') {
            if (number) number->push_back(c);
        } else if (c == '<') {
            continue;
        } else if (c == '@') {
            // The domain runs up to, not including, the path's last character.
            std::string_view domain(path);
            domain = domain.substr(i + 1);
            if (!domain.empty()) domain.remove_suffix(1);
            return EqualsNoCase(domain, localMailDomain) || EqualsNoCase(domain, ownDomain);
        } else {
            return false;
        }
    }
    return false;
}

}  // namespace kx::mail
