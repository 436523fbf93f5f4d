// The SMTP and POP3 servers as the engine starts, stops and feeds them. The engine's listener hands
// each accepted connection of an SMTP row (session type 501 or 502) or a POP3 row (503) to the accept
// function, which takes the socket.
#pragma once
#include <cstdint>

#include "mail/session/mail_server_module.h"

namespace kx {
class EngineDoc;
struct ClientInfo;
struct MailModuleTable;
}  // namespace kx

namespace kx::mail {

bool SMTPServerInit();
bool SMTPServerTerminate();
int SMTPAcceptSession(int type, int sock, uint32_t peerAddress, EngineDoc* doc, const ClientInfo* client, int row);

bool POP3ServerInit();
bool POP3ServerTerminate();
int POP3AcceptSession(int type, int sock, uint32_t peerAddress, EngineDoc* doc, const ClientInfo* client, int row);

MailServerModule& SmtpServerModule();
MailServerModule& Pop3ServerModule();

// Fills the SMTP and POP3 entries of the engine's mail module table (Init, Terminate, accept).
void RegisterSmtpPop3Servers(MailModuleTable& table);

}  // namespace kx::mail
