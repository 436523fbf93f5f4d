// The seam to the mail system: its modules' Init/Terminate pairs and accept functions, filled by the
// program at start. The engine includes no mail header; a row whose accept function is missing is
// relayed like any other row.
#pragma once
#include <cstdint>

namespace kx {

class EngineDoc;
struct ClientInfo;

// Session types chosen by the listener.
enum MailSessionType : int {
    SESSION_SMTP_KNOWN = 501,    // SMTP from a client found in the directory
    SESSION_SMTP_UNKNOWN = 502,  // SMTP from any other peer
    SESSION_POP3 = 503,
    SESSION_IMAP = 504,
};

// The accepted socket's descriptor passes to the mail system, which owns it from then on. peer is the
// client address in host order.
using MailAcceptFn = int (*)(int sessionType, int socketFd, uint32_t peer, EngineDoc* doc,
                             const ClientInfo* client, int row);
using MailInitFn = int (*)();
using MailInitWithDocFn = int (*)(EngineDoc* doc);
using MailTerminateFn = void (*)();

struct MailModuleTable {
    // Start order: mailbox store, SMTP server, POP3 server, IMAP server, SMTP requester, POP3 requester.
    MailInitFn MBXSServerInit = nullptr;
    MailInitFn SMTPServerInit = nullptr;
    MailInitFn POP3ServerInit = nullptr;
    MailInitFn IMAPServerInit = nullptr;
    MailInitWithDocFn SMTPRequesterInit = nullptr;
    MailInitWithDocFn POP3RequesterInit = nullptr;
    // Stop order: POP3 requester, SMTP requester, SMTP server, POP3 server, IMAP server, mailbox store.
    MailTerminateFn POP3RequesterTerminate = nullptr;
    MailTerminateFn SMTPRequesterTerminate = nullptr;
    MailTerminateFn SMTPServerTerminate = nullptr;
    MailTerminateFn POP3ServerTerminate = nullptr;
    MailTerminateFn IMAPServerTerminate = nullptr;
    MailTerminateFn MBXSServerTerminate = nullptr;

    MailAcceptFn SMTPAcceptSession = nullptr;
    MailAcceptFn POP3AcceptSession = nullptr;
    MailAcceptFn IMAPAcceptSession = nullptr;

    // Body of the provider mail exchange's worker thread (mode in the document's MailExchangeMode).
    unsigned (*ThreadServerPosta)(EngineDoc* doc) = nullptr;
};

}  // namespace kx
