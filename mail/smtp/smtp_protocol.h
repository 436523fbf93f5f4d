// The SMTP dialogue of one session: HELO, MAIL, RCPT, DATA with its message data, NOOP, RSET and QUIT
// (no EHLO and no extensions). The object works on the pieces a LineSplitter cuts from the connection
// and writes exactly one reply per command (none per message data line) to a ReplySink; it knows
// nothing of sockets or threads, so the session drives it and tests and the fuzzer drive it directly.
//
// Rules that keep one client from hurting the office's mail:
// - Only a whole line ".\r\n" after a CR LF ends the message data: the remainder of a cut long line,
//   or a "." after a bare line feed, is message text.
// - Message text is stored without its transparency dots (one leading "." of a line is removed); the
//   POP3 server adds them again on output.
// - A command line longer than one piece is answered once with a 500 and never executed in parts.
// - Caps: message size and line count (552 at the end of data, the data being read and dropped), the
//   number of recipients (452), the length of a path (501).
// - A peer the directory does not know may send only to local accounts: any other recipient gets
//   "550 relaying denied" at RCPT, never a 250 and a silent drop.
// - "250 OK" after the data only once every recipient's copy is durably stored; otherwise 451.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/session/line_splitter.h"
#include "mail/session/reply_sink.h"

namespace kx::mail {

class QVMbxList;
class TraceLog;

// Session kinds of the SMTP server (the listener chooses them).
inline constexpr int kSmtpSessionKnown = 501;    // the directory knows the client
inline constexpr int kSmtpSessionUnknown = 502;  // any other peer

struct SmtpLimits {
    size_t maxMessageBytes = 32u << 20;  // message text, transparency dots removed
    size_t maxMessageLines = 1u << 20;   // pieces of message text
    size_t maxRecipients = 1000;
    size_t maxPathLength = 256;          // a path without its angle brackets
};

// What an SMTP session needs of the rest of the system.
class SmtpContext {
public:
    virtual ~SmtpContext() = default;
    // The local host name (greeting and replies).
    virtual const std::string& LocalHostName() = 0;
    // The local mail domain (the MailServer "hostname" setting) and the product's own mail domain.
    virtual std::string LocalMailDomain() = 0;
    virtual std::string OwnMailDomain() = 0;
    // The mailbox of a local account with that address (without angle brackets).
    virtual bool FindMailboxIdByAddress(const std::string& address, uint32_t& id) = 0;
    virtual QVMbxList* Store() = 0;
    virtual TraceLog* Trace() = 0;
    // A traffic line for the event log ("Mail,...,<line>").
    virtual void LogTraffic(const std::string& line) = 0;
};

struct SmtpState {
    bool loggedIn = false;     // HELO accepted
    bool messageOpen = false;  // MAIL accepted
    bool dataMode = false;     // between DATA and the end line
    std::string heloDomain;
    std::string reversePath;                // with its angle brackets
    std::vector<std::string> forwardPaths;  // with angle brackets, in order received
    std::vector<std::string> dataLines;     // message text, each piece with its line end
    size_t dataBytes = 0;
    bool dataOverflow = false;  // a cap was passed: the rest of the data is read and dropped
    bool dataFirstPiece = false;
};

class SmtpProtocol {
public:
    SmtpProtocol(SmtpContext& context, int sessionType, uint32_t sessionNo, SmtpLimits limits = {});

    // "220 <host> Simple Mail Transfer Service Ready\r\n".
    std::string Greeting();
    // One piece from the connection; its reply (if any) goes to out.
    void OnPiece(const LinePiece& piece, ReplySink& out);
    // QUIT was answered: the session ends after the reply.
    bool EndRequested() const { return endRequested_; }
    const SmtpState& State() const { return state_; }
    int SessionType() const { return type_; }

    // The transaction's store step: local copies, then (known clients only) one message in the outgoing
    // queue for the rest. True when every recipient got its copy or queue entry.
    bool SMTPStoreMessage();
    // Drops an open transaction.
    void SMTPResetMessage();

private:
    void Dispatch(const LinePiece& piece, ReplySink& out);
    void SMTPParseHELO(const std::string& argument, ReplySink& out);
    void SMTPParseMAIL(const std::string& argument, ReplySink& out);
    void SMTPParseRCPT(const std::string& argument, ReplySink& out);
    void SMTPParseDATA(const std::string& argument, ReplySink& out);
    void SMTPParseNOOP(ReplySink& out);
    void SMTPParseRSET(ReplySink& out);
    void SMTPParseQUIT(ReplySink& out);
    void SMTPParseDataLine(const LinePiece& piece, ReplySink& out);
    void Reply(ReplySink& out, const std::string& text);
    // The answer to an accepted path: "250 OK" or why the recipient is refused.
    std::string ClassifyRecipient(const std::string& path);

    SmtpContext& ctx_;
    int type_;
    uint32_t sessionNo_;
    SmtpLimits limits_;
    SmtpState state_;
    bool endRequested_ = false;
    bool discardingLongLine_ = false;  // the rest of an over-long command line is being skipped
};

// A forward path "<digits and commas>@<local mail domain or own domain>" names a fax number; with
// `number` the digits and commas are copied into it.
bool IsFaxRecipient(const std::string& path, const std::string& localMailDomain, const std::string& ownDomain,
                    std::string* number = nullptr);

}  // namespace kx::mail
