// The POP3 command table and the commands of the transaction state.
#include <cinttypes>
#include <cstdio>

#include "mail/pop3/pop3_protocol.h"
#include "mail/session/mail_trace.h"
#include "mail/session/session_command.h"
#include "mail/store/mbx_store.h"

namespace kx::mail {

namespace {

// kNotLogged is the reply each command in this file gives while loggedIn_ is false.
constexpr const char* kNotLogged = "-ERR syntax error in command sequence, not logged\r\n";
constexpr const char* kNoSuchMessage = "-ERR no such message\r\n";
constexpr const char* kSpecifyNumber = "-ERR syntax error, specify message number\r\n";

// The attribute lets the compiler check each call's arguments against its printf format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole result would have, so a 600-character result gives n
    // = 600 while only 511 bytes plus the terminator fit in buf; the return below then keeps those
    // 511.
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return std::string();
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// True only when the last two bytes are CR LF, so a bare "\n" ending or a string shorter than two
// bytes counts as unterminated.
bool EndsWithCrLf(const std::string& s) { return s.size() >= 2 && s[s.size() - 2] == '\r' && s.back() == '\n'; }

}  // namespace

// Only a piece that ends in '\n' sets atLineStart, so a line stored in pieces is checked for a
// leading dot only on its first piece: ".ab" then ".cd\r\n" sends "..ab.cd\r\n". The range is
// clipped to lines.size().
void SendStuffedLines(const std::vector<std::string>& lines, size_t begin, size_t end, ReplySink& out,
                      bool& atLineStart) {
    for (size_t i = begin; i < end && i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Empty entries are skipped before front() and back() are read, and they leave atLineStart
        // as it was.
        if (line.empty()) continue;
        if (atLineStart && line.front() == '.') out.Send(".");
        out.Send(line);
        atLineStart = line.back() == '\n';
    }
}

Pop3Protocol::Pop3Protocol(Pop3Context& context, uint32_t sessionNo) : ctx_(context), sessionNo_(sessionNo) {}

// A protocol destroyed without QUIT gives its mailbox back, and nothing marked is deleted.
Pop3Protocol::~Pop3Protocol() { ReleaseMaildrop(); }

std::string Pop3Protocol::Greeting() { return "+OK " + ctx_.LocalHostName() + " POP3 server ready\r\n"; }

// Only text sent through here is traced; the LIST and UIDL listings and the RETR and TOP bodies go
// to out.Send directly.
void Pop3Protocol::Reply(ReplySink& out, const std::string& text) {
    TraceLine(ctx_.Trace(), "IP W%u: <<%s>>", sessionNo_, text.c_str());
    out.Send(text);
}

void Pop3Protocol::OnPiece(const LinePiece& piece, ReplySink& out) {
    // A command line longer than one piece is answered once, never run in parts.
    if (discardingLongLine_ || !piece.startsLine) {
        discardingLongLine_ = !piece.endsLine;
        if (!discardingLongLine_) Reply(out, "-ERR syntax error, command line too long\r\n");
        return;
    }
    if (!piece.endsLine) {
        discardingLongLine_ = true;
        return;
    }
    Dispatch(piece.text, out);
}

// Unrecognized words, APOP among them, get the not-recognized reply.
void Pop3Protocol::Dispatch(const std::string& line, ReplySink& out) {
    std::string word, argument;
    SplitCommand(line, word, argument);
    // A password never reaches the log, whatever the case of the command word.
    if (IsLoggedCommand(line, {"USER", "STAT", "RETR", "DELE", "LIST", "QUIT", "PASS"}))
        ctx_.LogTraffic(word == "PASS" ? std::string("PASS xxxxxxx") : line);
    if (word == "USER") POP3ParseUSER(argument, out);
    else if (word == "PASS") POP3ParsePASS(argument, out);
    else if (word == "QUIT") POP3ParseQUIT(out);
    else if (word == "STAT") POP3ParseSTAT(out);
    else if (word == "LIST") POP3ParseLIST(argument, out);
    else if (word == "RETR") POP3ParseRETR(argument, out);
    else if (word == "DELE") POP3ParseDELE(argument, out);
    else if (word == "NOOP") POP3ParseNOOP(out);
    else if (word == "LAST") POP3ParseLAST(out);
    else if (word == "RSET") POP3ParseRSET(out);
    else if (word == "TOP") POP3ParseTOP(argument, out);
    else if (word == "UIDL") POP3ParseUIDL(argument, out);
    else Reply(out, "-ERR syntax error, command not recognized\r\n");
}

// Marked entries keep their numbers but drop out of the totals: sizes 100, 200 and 300 with the
// second marked give count 2 and size 400. The 64-bit sum cannot overflow from 32-bit sizes.
void Pop3Protocol::UnmarkedTotals(uint32_t& count, uint64_t& size) const {
    count = 0;
    size = 0;
    for (const auto& e : snapshot_) {
        if (e.marked) continue;
        ++count;
        size += e.size;
    }
}

// Counts marked entries too; PASS and RSET use it, when no entry is marked.
void Pop3Protocol::AllTotals(uint32_t& count, uint64_t& size) const {
    count = static_cast<uint32_t>(snapshot_.size());
    size = 0;
    for (const auto& e : snapshot_) size += e.size;
}

// Eight uppercase hex digits each for the UID validity and the id: validity 0x1A and id 5 give
// "0000001A-00000005".
std::string Pop3Protocol::UniqueId(uint32_t msgId) const { return Format("%08X-%08X", uidValidity_, msgId); }

// m is written even on failure (0 for a bad number). With needArgument false an empty argument
// still fails, as message 0. A null markedReply returns marked entries too.
Pop3Protocol::SnapshotEntry* Pop3Protocol::Lookup(const std::string& argument, ReplySink& out, uint32_t& m,
                                                  bool needArgument, const char* markedReply) {
    std::string text = CutAndTrim(argument);
    if (needArgument && text.empty()) {
        Reply(out, kSpecifyNumber);
        return nullptr;
    }
    // Anything that is not a number, or does not fit, names no message.
    if (!ParseMessageNumber(text, m)) m = 0;
    // Message numbers are 1-based into the snapshot: with three entries, "4" and "0" both get the
    // no-such-message reply.
    if (m == 0 || m > snapshot_.size()) {
        Reply(out, kNoSuchMessage);
        return nullptr;
    }
    SnapshotEntry& e = snapshot_[m - 1];
    if (e.marked && markedReply) {
        // markedReply is a printf format with one %u, filled with m.
        Reply(out, Format(markedReply, m));
        return nullptr;
    }
    return &e;
}

void Pop3Protocol::POP3ParseSTAT(ReplySink& out) {
    if (!loggedIn_) return Reply(out, kNotLogged);
    uint32_t count;
    uint64_t size;
    UnmarkedTotals(count, size);
    Reply(out, Format("+OK %u %" PRIu64 "\r\n", count, size));
}

void Pop3Protocol::POP3ParseLIST(const std::string& argument, ReplySink& out) {
    if (!loggedIn_) return Reply(out, kNotLogged);
    if (!CutAndTrim(argument).empty()) {
        uint32_t m;
        SnapshotEntry* e = Lookup(argument, out, m, false, "-ERR message %u deleted\r\n");
        // The size comes from the snapshot, not from the current mailbox.
        if (e) Reply(out, Format("+OK %u %u\r\n", m, e->size));
        return;
    }
    uint32_t count;
    uint64_t size;
    UnmarkedTotals(count, size);
    Reply(out, Format("+OK %u messages (%" PRIu64 " bytes)\r\n", count, size));
    std::string lines;
    for (size_t i = 0; i < snapshot_.size(); ++i) {
        if (snapshot_[i].marked) continue;
        lines += Format("%zu %u\r\n", i + 1, snapshot_[i].size);
        // Listing lines are batched and flushed once the buffer passes 3500 bytes, so a large
        // maildrop goes out in a few sends; the terminator rides on the last batch.
        if (lines.size() > 3500) {
            out.Send(lines);
            lines.clear();
        }
    }
    lines += ".\r\n";
    out.Send(lines);
}

void Pop3Protocol::POP3ParseRETR(const std::string& argument, ReplySink& out) {
    if (!loggedIn_) return Reply(out, kNotLogged);
    uint32_t m;
    SnapshotEntry* e = Lookup(argument, out, m, true, "-ERR message %u deleted\r\n");
    if (!e) return;
    MsgContent content;
    if (!mailbox_ || !mailbox_->ReadMsg(e->id, content)) {
        TraceLine(ctx_.Trace(), "POP3ParseRETR %u: error reading MsgId %08X", sessionNo_, e->id);
        return Reply(out, Format("-ERR message %u internal error\r\n", m));
    }
    // LAST reports the highest message number retrieved or deleted since login or RSET.
    if (m > lastAccessed_) lastAccessed_ = m;
    // The byte count is the snapshot size, taken at PASS, not the length of the lines sent.
    Reply(out, Format("+OK %u bytes\r\n", e->size));
    bool atLineStart = true;
    SendStuffedLines(content.lines, 0, content.lines.size(), out, atLineStart);
    // The terminator must begin a line, so a CR LF is added when the body is empty or its last
    // piece lacks one.
    if (content.lines.empty() || !EndsWithCrLf(content.lines.back())) out.Send("\r\n");
    out.Send(".\r\n");
}

void Pop3Protocol::POP3ParseTOP(const std::string& argument, ReplySink& out) {
    if (!loggedIn_) return Reply(out, kNotLogged);
    uint32_t m;
    SnapshotEntry* e = Lookup(argument, out, m, true, "-ERR message %u deleted\r\n");
    if (!e) return;
    // The line count follows the first blank; without one the message number stands for it.
    std::string text = CutAndTrim(argument);
    uint32_t n = m;
    // Examples: "3 10" gives n = 10; "3" gives n = 3; "3 x" and "3 -1" give 0, headers only; "3
    // 99999999999" does not fit and gives UINT32_MAX.
    size_t blank = text.find_first_of(" \t");
    if (blank != std::string::npos) {
        std::string count = CutAndTrim(std::string_view(text).substr(blank));
        if (!ParseMessageNumber(count, n)) {
            bool digits = !count.empty() && count[0] >= '0' && count[0] <= '9';
            n = digits ? UINT32_MAX : 0;  // an overflowing count means the whole body
        }
    }
    MsgContent content;
    if (!mailbox_ || !mailbox_->ReadMsg(e->id, content)) {
        TraceLine(ctx_.Trace(), "POP3ParseTOP %u: error reading MsgId %08X", sessionNo_, e->id);
        return Reply(out, Format("-ERR message %u internal error\r\n", m));
    }
    Reply(out, "+OK top of message follows\r\n");
    const auto& lines = content.lines;
    size_t end = 0;
    while (end < lines.size() && lines[end] != "\r\n") ++end;
    if (end < lines.size()) ++end;  // the blank line that ends the header
    // Then n more lines; a long line stored in pieces counts once.
    uint32_t taken = 0;
    // With n = 2 and body pieces "aa", "bb\r\n", "cc\r\n", "dd\r\n": "aa" is not counted, "bb\r\n"
    // makes 1, "cc\r\n" makes 2, so three body pieces are sent.
    while (end < lines.size() && taken < n) {
        if (!lines[end].empty() && lines[end].back() == '\n') ++taken;
        ++end;
    }
    bool atLineStart = true;
    SendStuffedLines(lines, 0, end, out, atLineStart);
    // For an empty message end stays 0 and only the terminator follows the +OK line.
    if (end > 0 && !EndsWithCrLf(lines[end - 1])) out.Send("\r\n");
    out.Send(".\r\n");
}

void Pop3Protocol::POP3ParseDELE(const std::string& argument, ReplySink& out) {
    if (!loggedIn_) return Reply(out, kNotLogged);
    uint32_t m;
    SnapshotEntry* e = Lookup(argument, out, m, true, "-ERR message %u already deleted\r\n");
    if (!e) return;
    // The snapshot mark alone decides deletion at QUIT; if the flag update below fails, the
    // message is still deleted then.
    e->marked = true;
    // The mark also goes with the message's flags, as a hint for other readers of the mailbox.
    if (mailbox_) {
        // The lock covers the flag read and write together, so no other holder of the lock changes
        // the flags between them.
        mailbox_->Lock(kWaitForever);
        uint32_t flags = 0;
        if (mailbox_->GetMsgFlagsById(e->id, flags)) mailbox_->SetMsgFlags(e->id, flags | kPop3DeleteMark);
        mailbox_->Unlock();
    }
    if (m > lastAccessed_) lastAccessed_ = m;
    Reply(out, Format("+OK message %u deleted\r\n", m));
}

void Pop3Protocol::POP3ParseNOOP(ReplySink& out) { Reply(out, loggedIn_ ? "+OK\r\n" : kNotLogged); }

void Pop3Protocol::POP3ParseLAST(ReplySink& out) {
    if (!loggedIn_) return Reply(out, kNotLogged);
    Reply(out, Format("+OK %u\r\n", lastAccessed_));
}

void Pop3Protocol::POP3ParseRSET(ReplySink& out) {
    if (!loggedIn_) return Reply(out, kNotLogged);
    // Every snapshot mark and the kPop3DeleteMark flag in the mailbox are cleared, so the totals
    // below count every entry again.
    for (auto& e : snapshot_) e.marked = false;
    if (mailbox_) mailbox_->ClearMsgFlags(kPop3DeleteMark);
    lastAccessed_ = 0;
    uint32_t count;
    uint64_t size;
    AllTotals(count, size);
    Reply(out, "+OK " + userName_ + Format(" maildrop has %u message (%" PRIu64 " bytes)\r\n", count, size));
}

void Pop3Protocol::POP3ParseUIDL(const std::string& argument, ReplySink& out) {
    if (!loggedIn_) return Reply(out, kNotLogged);
    if (!CutAndTrim(argument).empty()) {
        uint32_t m;
        SnapshotEntry* e = Lookup(argument, out, m, false, "-ERR message %u deleted\r\n");
        // UIDL also refuses marked messages, by the same lookup as LIST.
        if (e) Reply(out, Format("+OK %u ", m) + UniqueId(e->id) + "\r\n");
        return;
    }
    uint32_t count;
    uint64_t size;
    UnmarkedTotals(count, size);
    Reply(out, Format("+OK unique-id of %u messages follows\r\n", count));
    std::string lines;
    for (size_t i = 0; i < snapshot_.size(); ++i) {
        if (snapshot_[i].marked) continue;
        lines += Format("%zu ", i + 1) + UniqueId(snapshot_[i].id) + "\r\n";
        if (lines.size() > 3500) {
            out.Send(lines);
            lines.clear();
        }
    }
    lines += ".\r\n";
    out.Send(lines);
}

}  // namespace kx::mail
