/*
 * Keeps the SMTP and POP3 server modules as function-local statics, wraps their init, terminate
 * and accept calls, and enters them in the engine's mail module table. Each accept passes
 * AcceptSession a factory that captures the document, client pointer, row and trace log.
 * AcceptSession calls the factory before it returns, so the client record is copied into the new
 * context at that point. All POP3 contexts share one login mutex, while SMTP contexts get null and
 * so use their own.
 */
#include "mail/session/mail_servers.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <mutex>

#include "engine/core/engine_doc.h"
#include "engine/core/mail_modules.h"
#include "mail/pop3/pop3_session.h"
#include "mail/session/engine_mail_context.h"
#include "mail/smtp/smtp_session.h"

namespace kx::mail {

namespace {

// Shared by every POP3 context, so logins are serialized across all POP3 sessions.
std::mutex g_pop3Login;

uint16_t PeerPort(int sock) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // A failed lookup or a non-IPv4 peer gives port 0, which only shows in the connection trace
    // line.
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

MailServerModule& SmtpServerModule() {
    // Created on first use and destroyed at program exit.
    static MailServerModule module("SMTP", "SMTPSESS", TraceSmtpServer);
    return module;
}

MailServerModule& Pop3ServerModule() {
    static MailServerModule module("POP3", "POP3SESS", TracePop3Server);
    return module;
}

bool SMTPServerInit() { return SmtpServerModule().Init(); }
bool SMTPServerTerminate() { return SmtpServerModule().Terminate(); }
bool POP3ServerInit() { return Pop3ServerModule().Init(); }
bool POP3ServerTerminate() { return Pop3ServerModule().Terminate(); }

int SMTPAcceptSession(int type, int sock, uint32_t peerAddress, EngineDoc* doc, const ClientInfo* client, int row) {
    MailServerModule& module = SmtpServerModule();
    // Anything but a client the directory knows is treated as an unknown peer.
    int sessionType = type == kSmtpSessionKnown ? kSmtpSessionKnown : kSmtpSessionUnknown;
    TraceLog* trace = module.Trace();
    return module.AcceptSession(
        sessionType, sock, peerAddress, PeerPort(sock),
        [=](uint32_t sessionNo) {
            auto ctx = std::make_unique<EngineMailContext>(doc, client, row, trace, nullptr);
            // A client whose directory user name begins with "ETRN" keeps the dial-up line's idle limit
            // re-armed with every line it sends.
            std::function<void()> onReceived;
            // For any other client onReceived stays empty.
            if (doc && ctx->IsEtrnClient()) onReceived = [doc] { doc->StartSessionTimer(); };
            return std::make_unique<SmtpSessionProtocol>(std::move(ctx), sessionType, sessionNo, SmtpLimits{},
                                                         std::move(onReceived));
        },
        MailIdleTimeoutMs());
}

int POP3AcceptSession(int type, int sock, uint32_t peerAddress, EngineDoc* doc, const ClientInfo* client, int row) {
    MailServerModule& module = Pop3ServerModule();
    TraceLog* trace = module.Trace();
    return module.AcceptSession(
        kPop3Session, sock, peerAddress, PeerPort(sock),
        [=](uint32_t sessionNo) {
            auto ctx = std::make_unique<EngineMailContext>(doc, client, row, trace, &g_pop3Login);
            return std::make_unique<Pop3SessionProtocol>(std::move(ctx), sessionNo);
        },
        MailIdleTimeoutMs());
}

void RegisterSmtpPop3Servers(MailModuleTable& table) {
    // The table takes 1 or 0 from Init; the Terminate results are discarded.
    table.SMTPServerInit = [] { return SMTPServerInit() ? 1 : 0; };
    table.POP3ServerInit = [] { return POP3ServerInit() ? 1 : 0; };
    table.SMTPServerTerminate = [] { SMTPServerTerminate(); };
    table.POP3ServerTerminate = [] { POP3ServerTerminate(); };
    table.SMTPAcceptSession = &SMTPAcceptSession;
    table.POP3AcceptSession = &POP3AcceptSession;
}

}  // namespace kx::mail
