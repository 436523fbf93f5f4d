// The POP3 dialogue of one session: USER, PASS, QUIT, STAT, LIST, RETR, DELE, NOOP, LAST, RSET, TOP and
// UIDL (no APOP). Like the SMTP dialogue it works on LineSplitter pieces and writes its replies to a
// ReplySink, so tests and the session drive the same code.
//
// A session may only log in as the user of the peer's client record. At PASS the user's maildrop
// ("<user>\INBOX" in the store) takes in the mail waiting in the user's provider-account mailboxes, and
// the session takes a snapshot of it: message numbers, sizes and deletion marks belong to the snapshot
// for the whole session, so mail that arrives or is removed meanwhile never renumbers what the client
// sees, and QUIT deletes exactly the messages this client marked.
//
// Messages are stored without transparency dots; RETR and TOP add one to every line that begins with a
// "." after a line feed, so a stored "." line never ends the reply early.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mail/session/line_splitter.h"
#include "mail/session/reply_sink.h"

namespace kx::mail {

class QVMbx;
class QVMbxList;
class TraceLog;

inline constexpr int kPop3Session = 503;
// The deletion mark kept with a message's flags while a session has it marked.
inline constexpr uint32_t kPop3DeleteMark = 0x10000;

// What a POP3 session needs of the rest of the system.
class Pop3Context {
public:
    virtual ~Pop3Context() = default;
    virtual const std::string& LocalHostName() = 0;
    // The local mail user name and mail password of the peer's client record.
    virtual std::string ClientMailUser() = 0;
    virtual std::string ClientMailPassword() = 0;
    // The mailbox ids of the user's provider accounts, in order.
    virtual std::vector<uint32_t> AccountMailboxIds() = 0;
    virtual QVMbxList* Store() = 0;
    virtual TraceLog* Trace() = 0;
    virtual void LogTraffic(const std::string& line) = 0;
    // Held while a maildrop is built at PASS, so two logins never build maildrops at the same time.
    virtual std::mutex& LoginMutex() = 0;
};

class Pop3Protocol {
public:
    Pop3Protocol(Pop3Context& context, uint32_t sessionNo);
    ~Pop3Protocol();
    Pop3Protocol(const Pop3Protocol&) = delete;
    Pop3Protocol& operator=(const Pop3Protocol&) = delete;

    // "+OK <host> POP3 server ready\r\n".
    std::string Greeting();
    void OnPiece(const LinePiece& piece, ReplySink& out);
    bool EndRequested() const { return endRequested_; }
    // The connection ended without QUIT: nothing is deleted, the maildrop is given back.
    void ConnectionEnded();

    bool LoggedIn() const { return loggedIn_; }
    uint32_t LastAccessed() const { return lastAccessed_; }

private:
    struct SnapshotEntry {
        uint32_t id;
        uint32_t size;
        bool marked;
    };

    void Dispatch(const std::string& line, ReplySink& out);
    void POP3ParseUSER(const std::string& argument, ReplySink& out);
    void POP3ParsePASS(const std::string& argument, ReplySink& out);
    void POP3ParseQUIT(ReplySink& out);
    void POP3ParseSTAT(ReplySink& out);
    void POP3ParseLIST(const std::string& argument, ReplySink& out);
    void POP3ParseRETR(const std::string& argument, ReplySink& out);
    void POP3ParseDELE(const std::string& argument, ReplySink& out);
    void POP3ParseNOOP(ReplySink& out);
    void POP3ParseLAST(ReplySink& out);
    void POP3ParseRSET(ReplySink& out);
    void POP3ParseTOP(const std::string& argument, ReplySink& out);
    void POP3ParseUIDL(const std::string& argument, ReplySink& out);

    void Reply(ReplySink& out, const std::string& text);
    // Message number m of the snapshot; replies and returns null when there is none (or it is marked
    // and `refuseMarked`).
    SnapshotEntry* Lookup(const std::string& argument, ReplySink& out, uint32_t& m, bool needArgument,
                          const char* markedReply);
    bool BuildMaildrop();
    void ReleaseMaildrop();
    void UnmarkedTotals(uint32_t& count, uint64_t& size) const;
    void AllTotals(uint32_t& count, uint64_t& size) const;
    std::string UniqueId(uint32_t msgId) const;

    Pop3Context& ctx_;
    uint32_t sessionNo_;
    bool loggedIn_ = false;
    bool endRequested_ = false;
    bool discardingLongLine_ = false;
    std::string userName_;
    std::string password_;
    uint32_t lastAccessed_ = 0;
    QVMbx* mailbox_ = nullptr;
    std::vector<SnapshotEntry> snapshot_;
    uint32_t uidValidity_ = 0;
    uint32_t snapLastAdded_ = 0;
    uint32_t snapRemovalStamp_ = 0;
};

// Sends stored lines as POP3 puts them on the wire: a "." before every line that begins with a "."
// after a line feed (or at the start of the message). `atLineStart` carries the state between calls.
void SendStuffedLines(const std::vector<std::string>& lines, size_t begin, size_t end, ReplySink& out,
                      bool& atLineStart);

}  // namespace kx::mail
