/*
 * Handles each TCP connection a row's listening socket accepts. OnAccept takes the connection with
 * notifications off, and HandleAccepted fills a hand-off record with both endpoints. It then
 * checks the client's rights against the row type: refused connections are logged and closed.
 * Allowed ones go to a forward entry, the mail system's accept function, or HandToRelay.
 * HandToRelay passes the descriptor to the relay hook, or logs and closes the connection when no
 * relay takes it.
 */
#include "engine/listen/listen_socket.h"

#include "engine/core/address_utils.h"
#include "engine/core/engine_doc.h"
#include "engine/core/engine_texts.h"
#include "engine/listen/listener_thread.h"
#include "platform/base/record.h"

namespace kx {

ListenSocket::ListenSocket(EngineDoc* doc, EngineSettings* settings, int row, uint32_t type, ListenerThread* thread)
    : Doc(doc), Settings(settings), Row(row), Type(static_cast<int32_t>(type)), Thread(thread) {}

ListenSocket::~ListenSocket() {
    Close();
    // The listener thread waits on SocketGone in its stop handler, so it is set on every
    // destruction with a thread attached.
    if (Thread) Thread->SocketGone.Set();
}

void ListenSocket::SetDataTarget(const std::string& host, int port) {
    DataTargetHost = host;
    DataTargetPort = port;
}

namespace {

Endpoint MakeEndpoint(const std::string& text, unsigned port) {
    Endpoint e;
    e.value = ParseDottedAddress(text.c_str());
    // The text is rebuilt from the parsed value, so later lookups and logs use one form of the
    // address.
    e.text = AddressToString(e.value);
    e.port = static_cast<uint16_t>(port);
    return e;
}

}  // namespace

void ListenSocket::OnAccept(int nErrorCode) {
    // Notifications off and blocking while the connection is taken and handed on.
    AsyncSelect(0);
    uint32_t blocking = 0;
    IOCtl(FIONBIO, &blocking);
    AsyncSocket conn;
    std::string peerText;
    unsigned peerPort = 0;
    if (Accept(conn, &peerText, &peerPort)) HandleAccepted(conn, peerText, peerPort);
    // Notifications come back on even when Accept failed, so the socket keeps listening.
    AsyncSelect(FD_ALL_EVENTS);
}

void ListenSocket::HandleAccepted(AsyncSocket& conn, const std::string& peerText, unsigned peerPort) {
    std::string localText;
    unsigned localPort = 0;
    conn.GetSockName(localText, localPort);

    RelayHandOff h;
    h.doc = Doc;
    h.listener = this;
    h.settings = Settings;
    h.type = static_cast<uint32_t>(Type);
    h.row = Row;
    h.peer = MakeEndpoint(peerText, peerPort);
    h.local = MakeEndpoint(localText, localPort);
    h.dataTargetHost = DataTargetHost;
    h.dataTargetPort = DataTargetPort;
    // On an FTP data listener the connecting side is the server, the client is the local end.
    if (Type & PROTO_FTP_DATA) std::swap(h.peer, h.local);
    // This is computed after the swap, so on a data listener it judges the far server's address.
    h.intranet = AddressInRange(h.peer.value, {Settings->intranet_first, Settings->intranet_last});
    if (Type & PROTO_FTP_DATA) {
        HandToRelay(conn, std::move(h));
        return;
    }

    const ProtocolEntry& row = Settings->ProtocolTable[Row];
    ClientInfo& ci = h.client;
    bool foundOwn = Doc->LookupClientByAddressText(h.peer.text.c_str(), &ci) != 0;
    bool found = foundOwn;
    // Outside clients the directory does not know get the rights of the entry that holds 0.0.0.0.
    if (!found && !h.intranet) found = Doc->LookupClientByAddressText("0.0.0.0", &ci) != 0;

    const uint32_t type = static_cast<uint32_t>(Type);
    bool allowed;
    if (found) {
        // A known client passes when its extra rights share a bit with the row type, or on an IMAP
        // row when its mail is enabled. A client found in neither entry gets only SMTP.
        allowed = (type & static_cast<uint32_t>(ci.extraRights)) != 0 || ((type & PROTO_IMAP) && MailEnabled(ci));
    } else {
        allowed = (type & PROTO_SMTP) != 0;
    }
    if (!allowed) {
        Doc->LogEvent(1, FormatRefusalText(h.peer.text.c_str(), row.from_cli, std::string(FieldText(row.sign)).c_str()));
        conn.Close();
        return;
    }

    ForwardEntry fwd{};
    bool forwarded = FindForwardEntry(h.peer.value, h.local.value, 0, h.intranet ? 1 : 0, row.from_cli,
                                      Settings->ForwardTable, &fwd) != 0;
    // A server name fixed on the row replaces any forward entry's target and port.
    if (row.to_srv_name[0]) {
        SetFieldText(fwd.send_to, FieldText(row.to_srv_name));
        fwd.port_to = row.to_srv;
        forwarded = true;
    }
    if (forwarded) {
        h.forward = fwd;
        HandToRelay(conn, std::move(h));
        return;
    }

    bool mailRow = (type & (PROTO_SMTP | PROTO_POP3 | PROTO_IMAP)) != 0;
    if ((MailEnabled(ci) && mailRow) || (!foundOwn && (type & PROTO_SMTP))) {
        MailAcceptFn accept = (type & PROTO_POP3)   ? Doc->Mail.POP3AcceptSession
                              : (type & PROTO_SMTP) ? Doc->Mail.SMTPAcceptSession
                                                    : Doc->Mail.IMAPAcceptSession;
        // Without the mail system the row is relayed like any other.
        if (accept) {
            conn.SetLinger(true, 5);
            // The mail session sees an unknown client under its peer address as name.
            if (!foundOwn) SetFieldText(ci.name, h.peer.text);
            int sessionType = (type & PROTO_POP3)   ? SESSION_POP3
                              : (type & PROTO_SMTP) ? (foundOwn ? SESSION_SMTP_KNOWN : SESSION_SMTP_UNKNOWN)
                                                    : SESSION_IMAP;
            // After Detach, conn no longer owns the descriptor; the accept function gets it.
            int fd = conn.Detach();
            accept(sessionType, fd, h.peer.value, Doc, &ci, Row);
            return;
        }
    }
    HandToRelay(conn, std::move(h));
}

void ListenSocket::HandToRelay(AsyncSocket& conn, RelayHandOff&& h) {
    // The mail address is the client's mail user joined with the configured host name by "@".
    if (MailEnabled(h.client))
        h.mailAddress = std::string(FieldText(h.client.mail.mailUser)) + "@" + std::string(FieldText(Settings->hostname));
    h.userName = std::string(FieldText(h.client.userName));
    std::string peer = h.peer.text;
    const char* detail = "no relay available: connection closed";
    if (Doc->Topics.StartRelay) {
        int fd = conn.Detach();
        h.socketFd = fd;
        if (Doc->Topics.StartRelay(std::move(h))) return;
        conn.Attach(fd, 0);  // refused: the descriptor is still ours, and closes with conn
        detail = "relay refused the connection";
    }
    // An out-of-range row falls back to row 0, because a data listener's Row may not index the
    // table.
    const ProtocolEntry& row = Settings->ProtocolTable[Row >= 0 && Row < kProtocolRows ? Row : 0];
    Doc->LogEvent(1, "Sock," + peer + "," + std::to_string(row.from_cli) + "," + std::string(FieldText(row.sign)) +
                         ",," + detail);
    conn.Close();
}

}  // namespace kx
