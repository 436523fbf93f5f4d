// The module state each mail server keeps (SMTP, POP3; IMAP alike): its trace log, the machine-wide
// session-list lock ("SMTPSESS", "POP3SESS", "IMAPSESS") that keeps a second copy of the program from
// serving, and the list of its sessions with the limit of 16 live sessions.
//
// Accepting purges finished sessions first. Their threads are joined after the list lock is released,
// so a slow session end never holds up the next accept or a session that needs the lock.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "mail/session/mail_session.h"
#include "mail/util/named_mutex.h"
#include "mail/util/trace_log.h"

namespace kx::mail {

inline constexpr size_t kMailSessionLimit = 16;

class MailServerModule {
public:
    using ProtocolFactory = std::function<std::unique_ptr<SessionProtocol>(uint32_t sessionNo)>;

    // name: "SMTP", "POP3"; lockName: "SMTPSESS", "POP3SESS"; traceModule: the trace configuration id.
    MailServerModule(std::string name, std::string lockName, int traceModule);
    ~MailServerModule();

    // <Name>ServerInit: trace log from the trace configuration, the session-list lock. False when the
    // lock is held elsewhere (another copy of the program runs these servers on this home).
    bool Init();
    // <Name>ServerTerminate: stops and destroys every session, closes the lock and the trace log.
    bool Terminate();
    bool IsRunning() const { return running_; }

    // The accept pattern: purge, then a new session when fewer than 16 are live, else the socket is
    // closed without a word. Takes the socket in every case; returns 1.
    int AcceptSession(int type, int sock, uint32_t peerAddress, uint16_t peerPort, const ProtocolFactory& factory,
                      uint32_t idleTimeoutMs);

    // Live (not stopped) sessions; finished ones are purged first.
    size_t LiveSessions();
    TraceLog* Trace() const { return trace_.get(); }
    const std::string& Name() const { return name_; }

private:
    // Unlinks stopped sessions into `finished` (list lock held); returns the live count.
    size_t Purge(std::list<std::unique_ptr<MailSession>>& finished);

    std::string name_;
    std::string lockName_;
    int traceModule_;
    bool running_ = false;
    std::unique_ptr<TraceLog> trace_;
    std::unique_ptr<NamedMutex> listLock_;
    std::list<std::unique_ptr<MailSession>> sessions_;  // newest first
    size_t liveCount_ = 0;
};

// The idle time of SMTP and POP3 sessions: 60 seconds, unless the environment variable
// KESTRIX_MAIL_IDLE_MS names another value (tests use a short one).
uint32_t MailIdleTimeoutMs();

}  // namespace kx::mail
