/*
 * Drives the client side of a relay pair on the request thread. Client bytes are read in chunks,
 * cut into request heads and bodies or lines by the row's framing, routed by the dispatcher, and
 * queued on an outbound ServerSocket that runs on its own thread. Bytes for the client collect in
 * SendQueue and go out whenever the socket can write, with flow control against the partner's
 * queue in both directions. Every event entry point takes the pair lock shared with the server
 * side before touching state. Closing runs through CloseDown, OnClose and ServerFinished into
 * FinishIfDone, and FinishPair ends both sides by posting the stop.
 */
#include "engine/relay/request_socket.h"

#include <cstring>

#include "engine/core/address_utils.h"
#include "engine/core/engine_doc.h"
#include "engine/dispatch/route.h"
#include "engine/dispatch/text_scan.h"
#include "engine/listen/listen_socket.h"
#include "engine/relay/pna_udp_relay.h"
#include "engine/relay/relay_constants.h"
#include "engine/relay/relay_line.h"
#include "engine/relay/relay_log.h"
#include "engine/relay/relay_threads.h"
#include "engine/relay/server_socket.h"
#include "platform/msg/messages.h"

namespace kx {

namespace {

// Id of the linger timer on this thread's queue; CloseDown and FlushSendQueue set it,
// StopLingerTimer kills it under the same id.
constexpr uintptr_t kLingerTimer = 0x7E01;

// Reads a fixed-size char field that may lack a terminator: strnlen stops at size, so an 8-byte
// field holding 8 letters and no NUL yields those 8 letters and nothing past them.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

RequestSocket::RequestSocket(const RelayHandOff& block, RequestSocketThread* thread, PairLock sharedLock)
    : Doc(block.doc),
      Settings(const_cast<EngineSettings*>(block.settings)),
      Type(static_cast<int32_t>(block.type)),
      Row(block.row),
      Thread(thread),
      Cache(GetRelayHooks().cache),
      SharedLock(std::move(sharedLock)),
      MailAddress(block.mailAddress),
      UserName(block.userName) {
    // An FTP data row leaves DefaultPort as it was and gives the dispatcher a rowToSrv of 0
    // instead of the table's server port.
    const ProtocolEntry row = RowEntry();
    if (RowType() != PROTO_FTP_DATA) DefaultPort = static_cast<int32_t>(row.to_srv);
    dispatch_.type = RowType();
    dispatch_.rowToSrv = RowType() == PROTO_FTP_DATA ? 0 : static_cast<int>(row.to_srv);
    dispatch_.defaultPort = DefaultPort;
    // HTTP rows are cut into heads and bodies, FTP and POP3 rows into lines; every other row
    // passes each received chunk on as one raw piece.
    switch (RowType()) {
    case PROTO_HTTP:
    case PROTO_HTTPS:
        framing_ = Framing::Http;
        break;
    case PROTO_FTP:
    case PROTO_POP3:
        framing_ = Framing::Lines;
        break;
    default:
        framing_ = Framing::Raw;
        break;
    }
}

// The server is detached under the pair lock first, so the server thread can no longer reach this
// object; SocketGone is set last, and OnStop waits on it before quitting the thread.
RequestSocket::~RequestSocket() {
    if (SharedLock) {
        CriticalSectionGuard guard(*SharedLock);
        if (Server) {
            Server->Detach();
            Server = nullptr;
        }
    }
    StopLingerTimer();
    Close();
    DataListener.reset();
    PnaUdp1.reset();
    PnaUdp2.reset();
    SendQueue.clear();
    if (Thread) Thread->SocketGone.Set();
}

// A row outside the table (the FTP data row) gets a zeroed entry whose only field is the sign
// ftp-data, so its to_srv and flags read as 0.
ProtocolEntry RequestSocket::RowEntry() const {
    ProtocolEntry row{};
    if (Row >= 0 && Row < kProtocolRows) {
        row = Settings->ProtocolTable[Row];
    } else {
        strcpy(row.sign, "ftp-data");
    }
    return row;
}

void RequestSocket::SetPeer(const std::string& text, uint32_t address, int port) {
    PeerText = text;
    PeerAddress = address;
    PeerPort = port;
}

void RequestSocket::SetLocal(const std::string& text, uint32_t address, int port) {
    LocalText = text;
    LocalAddress = address;
    LocalPort = port;
    dispatch_.localAddress = address;
}

void RequestSocket::SetClient(const ClientInfo& client, bool intranet, const std::optional<ForwardEntry>& forward) {
    Client = client;
    Intranet = intranet ? 1 : 0;
    ForwardBound = forward ? 1 : 0;
    if (forward) Forward = *forward;
    // A forwarded connection is a plain byte relay; only a POP3 row still rewrites its USER lines.
    if (ForwardBound && RowType() != PROTO_POP3) framing_ = Framing::Raw;
}

void RequestSocket::SetDataTarget(const std::string& host, int port) {
    DataTargetHost = host;
    DataTargetPort = port;
    dispatch_.dataTargetHost = host;
    dispatch_.dataTargetPort = port;
}

// Runs once on the request thread after Attach. ClientName falls back to the peer's text address
// when the client record has no name.
void RequestSocket::Start() {
    std::string name = FieldText(Client.name, sizeof Client.name);
    ClientName = name.empty() ? PeerText : name;
    CriticalSectionGuard guard(*SharedLock);
    // A forwarded connection connects at once to its fixed target; with no target host or port it
    // has no server, and ResolveDestination marks its data RF_NO_RELAY.
    if (ForwardBound) {
        std::string host = FieldText(Forward.send_to, sizeof Forward.send_to);
        BringLineUp(*Doc);
        if (!host.empty() && Forward.port_to != 0) StartServerConnection(host, static_cast<int>(Forward.port_to));
        // Telnet-type rows log one CONNECT line here with the forward's port and host.
        if (RowType() & PROTO_TELNET) {
            const ProtocolEntry row = RowEntry();
            LogData("CONNECT\r\n", " ," + ClientName + "," + std::to_string(Forward.port_to) + "," +
                                        FieldText(row.sign, sizeof row.sign) + "," + host + ",");
        }
        return;
    }
    const ProtocolEntry row = RowEntry();
    std::string smtp = FieldText(Settings->SMTPServer, sizeof Settings->SMTPServer);
    std::string news = FieldText(Settings->NEWSServer, sizeof Settings->NEWSServer);
    GreetingEnv env{smtp, news, static_cast<int>(row.from_cli)};
    GreetingPlan plan = PlanGreeting(dispatch_, env);
    // State takes the planner's result because ShouldExamine and the close paths read State rather
    // than dispatch_.state.
    State = dispatch_.state;
    if (plan.bringLineUp) BringLineUp(*Doc);
    if (!plan.reply.empty()) {
        QueueCopy(plan.reply);
        FlushSendQueue();
    }
    // Remembered so a later outbound connection starts with swallowGreeting set, the client having
    // had its greeting already.
    if (plan.greetingSent) GreetingSent = 1;
    if (plan.connect) {
        // A row that must connect at once but has an empty host or a port of 0 or below is logged
        // as refused and closed here.
        if (plan.connectHost.empty() || plan.connectPort <= 0) {
            LogRefusal(plan.connectHost, plan.connectPort, "no server configured for this row");
            CloseDown();
            return;
        }
        StartServerConnection(plan.connectHost, plan.connectPort);
        // After an early FTP data connect that came up usable, later input skips the dispatcher,
        // since ShouldExamine on that row returns dispatch_.firstInput.
        if (plan.ftpDataConnect && Server && Server->IsUsable()) dispatch_.firstInput = false;
    }
}

// --- What the dispatcher asks of this connection.

class RequestSocket::Actions final : public DispatchActions {
public:
    // The dispatcher's callbacks into this connection; they run inside ResolveDestination, so
    // under the pair lock the calling entry point holds.
    explicit Actions(RequestSocket& s) : s_(s) {}
    bool ServerExists() override { return s_.Server != nullptr; }
    // Replies are flushed straight away instead of waiting for the next write notification.
    void ReplyToClient(std::string_view bytes) override {
        s_.QueueBytes(bytes.data(), bytes.size());
        s_.FlushSendQueue();
    }
    std::optional<ListenAddress> OpenDataListener(int clientPort, bool bindToServerPort) override {
        return s_.OpenDataListener(clientPort, bindToServerPort);
    }
    // The client-facing PNA relay targets the peer's address at clientPort and reports its outer
    // port; 0 tells the dispatcher it could not open.
    int OpenPnaClientRelay(int clientPort) override {
        s_.PnaUdp1 = PnaUdpRelay::Open(s_.LocalText, s_.PeerText, clientPort);
        return s_.PnaUdp1 ? s_.PnaUdp1->Port() : 0;
    }
    // The server-facing relay has no data target; its inner port is reported now, and
    // PnaServerRelayPort later sets where it sends upstream.
    int OpenPnaServerRelay() override {
        s_.PnaUdp2 = PnaUdpRelay::Open(s_.LocalText, "", 0);
        return s_.PnaUdp2 ? s_.PnaUdp2->InnerPort() : 0;
    }
    // Without the fax hook installed the chunk is logged as refused and RF_CLOSE closes the
    // connection.
    uint32_t FaxChannelData(std::string& buf) override {
        const RelayHooks& hooks = GetRelayHooks();
        if (hooks.faxChannel) return hooks.faxChannel(s_, buf);
        s_.LogRefusal("", 0, "fax-client channel not available");
        return RF_CLOSE;
    }

private:
    RequestSocket& s_;
};

// Any earlier listener is dropped first, and on failure none remains. The listener binds on the
// outbound socket's local address when there is a server, else on the client-facing one, and with
// bindToServerPort on the server socket's local port (0, any port, when there is no server).
// Connections it accepts relay to the client's data port: clientPort, or the control connection's
// peer port when that is 0.
std::optional<ListenAddress> RequestSocket::OpenDataListener(int clientPort, bool bindToServerPort) {
    DataListener.reset();
    auto listener = std::make_unique<ListenSocket>(Doc, Settings, kFtpDataRow, PROTO_FTP_DATA, nullptr);
    std::string address = LocalText;
    unsigned serverPort = 0;
    if (Server) Server->GetSockName(address, serverPort);
    listener->SetDataTarget(PeerText, clientPort != 0 ? clientPort : PeerPort);
    unsigned bindPort = bindToServerPort ? serverPort : 0;
    if (!listener->Create(bindPort, SOCK_STREAM, FD_ACCEPT, address.c_str()) || !listener->Listen(5))
        return std::nullopt;
    std::string boundAddress;
    unsigned boundPort = 0;
    if (!listener->GetSockName(boundAddress, boundPort)) return std::nullopt;
    DataListener = std::move(listener);
    // The address returned is the one asked for, paired with the port the system bound.
    return ListenAddress{address, static_cast<int>(boundPort)};
}

// --- Receiving.

bool RequestSocket::ShouldExamine() const {
    // Fax data is always examined, FTP data and audio rows only their first input, telnet only
    // while the client is entering the host.
    switch (RowType()) {
    case PROTO_FAX:
        return true;
    case PROTO_FTP_DATA:
    case PROTO_REAL_AUDIO:
        return dispatch_.firstInput;
    case PROTO_TELNET:
        return State == RS_TELNET_HOST_ENTRY;
    default:
        // A tunnel is examined until its destination is known; after that its bytes are the parties' own.
        return Server == nullptr && !ForwardBound;
    }
}

void RequestSocket::OnReceive(int) {
    CriticalSectionGuard guard(*SharedLock);
    if (State == RS_CLOSED) return;
    char buf[kRelayChunk];
    if (refused_) {
        // Closing: what the client still sends is read (so its close arrives) and dropped.
        while (Receive(buf, sizeof buf) > 0) {
        }
        return;
    }
    // Several chunks per notification while they come full; the server's queue goes out once at the end.
    flushDeferred_ = true;
    // At most 16 chunks of 4096 bytes, 64 KiB, per notification; a short read means the socket is
    // drained for now.
    for (int i = 0; i < kChunksPerWake; ++i) {
        // With 1 MiB or more queued toward the server, reading stops until that queue falls below
        // the low mark.
        if (Server && Server->QueuedBytes() >= kQueueHighWater) {
            readPaused_ = true;  // the server's queue drains first; ResumeReading continues
            break;
        }
        int n = Receive(buf, sizeof buf);
        if (n <= 0) break;
        ReceiveChunk(std::string_view(buf, static_cast<size_t>(n)));
        // A close or refusal raised by the chunk just handled also ends the loop, so no further
        // bytes are read into a closed connection.
        if (n < kRelayChunk || refused_ || State == RS_CLOSED) break;
    }
    // flushDeferred_ kept ProcessPiece from flushing per piece; this single flush sends everything
    // queued during the notification.
    flushDeferred_ = false;
    if (Server && State != RS_CLOSED) Server->FlushSend();
}

// Framers may keep a partial head or line across calls and return no pieces or several per chunk;
// only pieces of kind Head are examined, the others pass through as they are.
void RequestSocket::ReceiveChunk(std::string_view data) {
    if (framing_ == Framing::Raw) {
        ProcessPiece(std::string(data), ShouldExamine());
        return;
    }
    std::vector<StreamPiece> pieces;
    bool ok = framing_ == Framing::Http ? httpFramer_.Feed(data, pieces) : lineFramer_.Feed(data, pieces);
    for (StreamPiece& piece : pieces) {
        // Once a piece closed the connection, the rest of the chunk's pieces are dropped.
        if (refused_ || State == RS_CLOSED) return;
        ProcessPiece(std::move(piece.bytes), piece.kind == StreamPiece::Head);
    }
    // A framer error is logged with its text and closes the connection, after any pieces it still
    // returned were handled.
    if (!ok && !refused_ && State != RS_CLOSED) {
        FrameError e = framing_ == Framing::Http ? httpFramer_.error() : lineFramer_.error();
        LogRefusal("", 0, FrameErrorText(e));
        CloseDown();
    }
}

// Posts instead of reading directly, so the resumed read runs on the request thread; it does
// nothing unless reading was paused.
void RequestSocket::ResumeReadingSoon() {
    if (readPaused_ && Thread) PostThreadMessage(Thread->Queue(), kMsgResumeRead);
}

// Entry for kMsgResumeRead; a repeated message finds readPaused_ clear and returns.
void RequestSocket::ResumeReading() {
    CriticalSectionGuard guard(*SharedLock);
    if (!readPaused_) return;
    readPaused_ = false;
    OnReceive(0);
}

// Finds where buf goes and returns its RF_ flags; host and port are outputs, port arriving as
// DefaultPort. An unexamined piece on a non-forwarded connection returns 0 with an empty host, so
// it goes to the existing server.
uint32_t RequestSocket::ResolveDestination(std::string& buf, std::string& host, int& port, bool examine) {
    Actions actions(*this);
    std::string smtp = FieldText(Settings->SMTPServer, sizeof Settings->SMTPServer);
    std::string comment = FieldText(Client.comment, sizeof Client.comment);
    DispatchEnv env{Doc->Title, smtp, comment};
    // The dispatcher's state is refreshed first because State also changes outside the dispatcher.
    dispatch_.state = State;
    uint32_t flags = 0;
    if (ForwardBound) {
        std::string target = FieldText(Forward.send_to, sizeof Forward.send_to);
        if (target.empty() || Forward.port_to == 0) flags |= RF_NO_RELAY;
        if (RowType() == PROTO_POP3 && examine) {
            std::string ignoredHost;
            int ignoredPort = port;
            // Masking RF_DESTINATION keeps the dispatcher from choosing another host for a
            // forwarded POP3 connection while it still rewrites the bytes.
            flags |= DispatchFirstData(dispatch_, env, actions, buf, ignoredHost, ignoredPort) & ~RF_DESTINATION;
        }
        host = target;
        port = static_cast<int>(Forward.port_to);
        return flags;
    }
    if (!examine) return 0;
    host.clear();
    flags = DispatchFirstData(dispatch_, env, actions, buf, host, port);
    State = dispatch_.state;
    Rewritten = dispatch_.rewritten ? 1 : 0;
    DefaultPort = dispatch_.defaultPort;
    if (RowType() == PROTO_HTTP && !(flags & RF_CLOSE)) {
        flags = RouteFirstLine(flags, buf, host, port);
        probe_.reset();
        // A probe is made only with cache bit 0 set, a cache seam installed and a remote
        // destination; the host is cut to its first 100 characters.
        if ((Settings->FlagsCache & 0x01) && Cache && (flags & RF_DESTINATION) && !(flags & RF_LOCAL_HTTP)) {
            probe_ = Cache->MakeProbe(buf, host.substr(0, 100), port);
            if (probe_) flags |= RF_CACHE_KEYED;
        }
    }
    return flags;
}

// Adds this connection's local address and port, the mail command and the document's SMTP host to
// the dispatcher's routing. A request routed RF_LOCAL_HTTP is served here only when the web mail
// client setting and the document's local HTTP switch are both on; it then goes to the local
// server hook (or is logged as refused) and is never relayed. Otherwise the flags return as
// routed.
uint32_t RequestSocket::RouteFirstLine(uint32_t flags, const std::string& buf, const std::string& host, int port) {
    std::string mailCommand = FieldText(Settings->MailCommand, sizeof Settings->MailCommand);
    std::string smtpHost = FieldText(Doc->SmtpHost, sizeof Doc->SmtpHost);
    LocalRoute local{mailCommand, LocalText, smtpHost, LocalPort};
    flags = kx::RouteFirstLine(flags, buf, host, port, local);
    if ((flags & RF_LOCAL_HTTP) && Settings->WebMailClient && Doc->LocalHttpEnabled.load()) {
        const RelayHooks& hooks = GetRelayHooks();
        if (hooks.serveLocal)
            hooks.serveLocal(*this, buf);
        else
            LogRefusal(host, port, "local web server not available");
        flags |= RF_NO_RELAY;
    }
    return flags;
}

bool RequestSocket::CheckSelfLoop(const std::string& host, int port, uint32_t& flags) {
    uint32_t address = ResolveHostAddress(host.c_str());
    if (address != LocalAddress || port != LocalPort) return false;
    const ProtocolEntry row = RowEntry();
    Doc->LogEvent(1, FormatSelfLoopText(host, LocalPort, FieldText(row.sign, sizeof row.sign)));
    flags |= RF_NO_RELAY;
    return true;
}

// Takes one piece from the client through every step: resolve the destination, scramble, pick or
// start the outbound connection, apply the cache, log, and queue for the server. RF_CONSUMED,
// RF_NO_RELAY and RF_CLOSE each keep the bytes from reaching the server.
void RequestSocket::ProcessPiece(std::string buf, bool examine) {
    std::string host;
    int port = DefaultPort;
    uint32_t flags = ResolveDestination(buf, host, port, examine);
    // The dispatcher's reject reason is logged only when it also asked for a close.
    if ((flags & RF_CLOSE) && !dispatch_.rejectReason.empty()) LogRefusal(host, port, dispatch_.rejectReason);

    if (!(flags & (RF_CONSUMED | RF_NO_RELAY | RF_CLOSE))) {
        const ProtocolEntry row = RowEntry();
        const RelayHooks& hooks = GetRelayHooks();
        // Scrambling runs only on rows with flags bit 0, never on FTP data, and only with the
        // codec hook installed; an RF_NO_RELAY it adds skips the connect below.
        if ((row.flags & 0x1) && RowType() != PROTO_FTP_DATA && hooks.scramble) flags |= hooks.scramble(*this, buf);
        if ((flags & RF_DESTINATION) && !host.empty() && !(flags & RF_NO_RELAY)) {
            // The line is brought up for every piece naming a destination, before the self-loop
            // check resolves the host.
            BringLineUp(*Doc);
            if (!CheckSelfLoop(host, port, flags)) {
                // A later request for another host gets its own outbound connection.
                if (Server && (!EqualsNoCase(Server->host, host) || Server->port != port)) ReplaceServer();
                // A keyed GET lets the cache answer from disk or edit buf for revalidation, and
                // may swap probe_ for the entry it matched; anything else is a plain fetch.
                if (flags & RF_CACHE_KEYED) {
                    flags |= Cache->ApplyCache(*this, buf, probe_);
                } else {
                    flags |= RF_FETCH;
                }
                // No connect when the cache answered or a matching server is up. A new FTP control
                // connection also opens its data listener on the server socket's local port.
                if (!Server && !(flags & RF_FROM_CACHE)) {
                    StartServerConnection(host, port);
                    if (RowType() == PROTO_FTP && !DataListener) OpenDataListener(0, true);
                }
            }
        } else if (!(flags & RF_DESTINATION)) {
            // Pieces without a destination, such as bodies or later lines, still count as activity
            // for the idle limit.
            RestartSessionTimer(*Doc);
        }
    }

    // Logged under the current server's host when there is one, the resolved host otherwise.
    if (!(flags & RF_NO_RELAY)) LogTraffic(buf, Server ? Server->host : host, port, flags);

    // On the proxy rows every request must name where it goes; one that does not is not relayed to the
    // host of an earlier request.
    if (examine && framing_ == Framing::Http && !ForwardBound &&
        !(flags & (RF_DESTINATION | RF_CONSUMED | RF_LOCAL_HTTP | RF_CLOSE | RF_NO_RELAY))) {
        flags |= RF_NO_RELAY;
        LogRefusal(host, port, "request names no destination");
    }

    // Bytes reach the server only when it exists and is usable; otherwise they are dropped, and
    // outside telnet and SOCKS rows the connection closes below.
    if (!(flags & (RF_CONSUMED | RF_FROM_CACHE | RF_NO_RELAY | RF_CLOSE))) {
        if (!Server || !Server->IsUsable()) {
            flags |= RF_NO_RELAY;
            if (!(RowType() & (PROTO_TELNET | PROTO_SOCKS)) && !Server)
                LogRefusal(host, port, "no destination for the data");
        } else {
            // The probe goes with the request so the server side's reply filter receives the
            // matching ticket.
            Server->QueueRequest(std::move(buf), (flags & RF_FROM_CACHE) ? nullptr : probe_);
            if (!flushDeferred_) Server->FlushSend();
        }
    }
    // The probe belongs to this piece only.
    probe_.reset();

    // Telnet and SOCKS rows stay open when a piece is not relayed; other rows close, and RF_CLOSE
    // closes every row.
    if (((flags & RF_NO_RELAY) && !(RowType() & (PROTO_TELNET | PROTO_SOCKS))) || (flags & RF_CLOSE)) CloseDown();
}

// FTP data is never logged, telnet only for the piece naming its host. The line's kind is Disk for
// a cache answer, Update for a revalidation and Web otherwise; telnet and HTTPS rows log a CONNECT
// line instead of the tunnel's bytes.
void RequestSocket::LogTraffic(const std::string& buf, const std::string& host, int port, uint32_t flags) {
    if (RowType() == PROTO_FTP_DATA) return;
    if ((RowType() & PROTO_TELNET) && !(flags & RF_DESTINATION)) return;
    const char* kind = (flags & RF_FROM_CACHE) ? "Disk" : (flags & RF_REVALIDATE) ? "Update" : "Web";
    const ProtocolEntry row = RowEntry();
    std::string line = std::string(kind) + "," + ClientName + "," + std::to_string(port) + "," +
                       FieldText(row.sign, sizeof row.sign) + "," + host + ",";
    bool connect = (RowType() & (PROTO_TELNET | PROTO_HTTPS)) && (flags & RF_DESTINATION);
    LogData(connect ? std::string("CONNECT\r\n") : buf, line);
}

// Nothing is logged when kx::LogData gives no text or when the client's rights lack this row's
// type bit; LogEvent's first argument is 1 for a found client, 0 otherwise.
void RequestSocket::LogData(const std::string& buf, const std::string& line) {
    std::optional<std::string> text = kx::LogData(buf);
    if (!text) return;
    if ((static_cast<uint32_t>(Client.rights) & RowType()) == 0) return;
    Doc->LogEvent(Client.found != 0 ? 1 : 0, line + *text);
}

void RequestSocket::LogRefusal(const std::string& host, int port, const std::string& reason) {
    const ProtocolEntry row = RowEntry();
    // Before Start sets ClientName, the peer's text address stands in.
    std::string client = ClientName.empty() ? PeerText : ClientName;
    Doc->LogEvent(1, FormatRefusalLine(client, LocalPort, FieldText(row.sign, sizeof row.sign), host, port, reason));
}

// --- The outbound side.

int RequestSocket::StartServerConnection(const std::string& host, int port) {
    // One outbound connection at a time: returns 0 when a server exists or no thread could be
    // made, and 1 once the start was handed over. 1 does not mean connected, since a failed
    // connect reaches the server socket's OnClose on its own thread.
    if (Server) return 0;
    auto* thread = new ServerSocketThread;
    std::shared_ptr<Event> created = thread->Created;
    if (!thread->CreateThread(false, kRelayThreadStack)) {
        delete thread;
        LogRefusal(host, port, "no thread for the outbound connection");
        return 0;
    }
    auto block = std::make_unique<ServerStartBlock>();
    block->client = this;
    block->host = host;
    block->port = port;
    // Tells the server side the client has already been greeted.
    block->swallowGreeting = GreetingSent;
    // Both sockets lock the same critical section, so their callbacks never run at once.
    block->pairLock = SharedLock;
    block->thread = thread;
    thread->PostThreadMessage(kMsgStart, 0, 0, MakePayload(std::move(block)));
    created->Wait(INFINITE);
    // The thread cannot end meanwhile: its socket stops only through this pair, whose lock is held here.
    Server = thread->Made.load();
    return 1;
}

// Server is cleared before the old socket forgets this client, and with stopIt it is also aborted;
// the socket belongs to its thread, so nothing is deleted here.
void RequestSocket::DetachServer(bool stopIt) {
    if (!Server) return;
    ServerSocket* old = Server;
    Server = nullptr;
    old->Detach();
    if (stopIt) old->Abort();
}

void RequestSocket::ReplaceServer() {
    DetachServer(true);
    // The FTP data listener belonged to the old server's address.
    DataListener.reset();
}

// --- Sending to the client.

void RequestSocket::QueueBytes(const char* data, size_t length) {
    if (length == 0) return;
    QueueCopy(std::string(data, length));
}

// Appends to the last buffer while the sum stays within 64 KiB, so small replies share one send:
// 60 KiB queued plus 3 KiB appends, plus 8 KiB starts a new buffer. queuedBytes_ counts every byte
// not yet sent.
void RequestSocket::QueueCopy(std::string buffer) {
    if (buffer.empty()) return;
    CriticalSectionGuard guard(SendLock);
    queuedBytes_ += buffer.size();
    if (!SendQueue.empty() && SendQueue.back().size() + buffer.size() <= kSendBlock)
        SendQueue.back().append(buffer);
    else
        SendQueue.push_back(std::move(buffer));
}

size_t RequestSocket::QueuedBytes() const { return queuedBytes_; }

// Sends buffers front to back until the socket would block; after a partial send the rest of the
// head waits for the next write notification. Returns 1 when the connection is closed or the pair
// was aborted on a send error, 0 otherwise.
int RequestSocket::FlushSendQueue() {
    CriticalSectionGuard guard(SendLock);
    if (State == RS_CLOSED) return 1;
    while (!SendQueue.empty()) {
        std::string& head = SendQueue.front();
        int n = Send(head.data(), static_cast<int>(head.size()));
        if (n == SOCKET_ERROR) {
            // Would block: OnSend continues once the socket can write again.
            if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
            AbortPair();
            return 1;
        }
        queuedBytes_ -= static_cast<size_t>(n);
        if (static_cast<size_t>(n) < head.size()) {
            head.erase(0, static_cast<size_t>(n));
            break;
        }
        SendQueue.pop_front();
    }
    // Below 256 KiB queued, the server side is asked to read again.
    if (Server && queuedBytes_ < kQueueLowWater) Server->ResumeReadingSoon();
    if (!SendQueue.empty()) return 0;
    // With a close pending and everything sent, the client's write side is shut once.
    if (shutAfterFlush_ && !clientShut_) {
        ShutDown(SHUT_WR);
        clientShut_ = true;
        // The client has had everything; it gets a little while to close its end.
        if (Closing != 16) {
            lingerArmed_ = true;
            Thread->Queue()->SetTimer(nullptr, kLingerTimer, kCloseLingerMs);
        }
    }
    // An empty queue may be the last thing the pair waited for.
    FinishIfDone();
    return 0;
}

void RequestSocket::OnSend(int) {
    CriticalSectionGuard guard(*SharedLock);
    if (State == RS_CLOSED) return;
    FlushSendQueue();
    // Writes on the fax row do not re-arm the idle limit.
    if (RowType() != PROTO_FAX) RestartSessionTimer(*Doc);
}

// --- Closing.

int RequestSocket::CloseDown() {
    // Ends the connection gently: the server is detached and aborted, later client bytes are read
    // and dropped, and what is already queued for the client still goes out before its write side
    // is shut. A second call, or one after close, does nothing; the linger timer bounds the wait
    // for the client's close.
    CriticalSectionGuard guard(CloseLock);
    if (State == RS_CLOSED || refused_) return 0;
    refused_ = true;
    shutAfterFlush_ = true;
    DetachServer(true);
    serverDone_ = true;
    if (!lingerArmed_ && Closing != 16) {
        lingerArmed_ = true;
        Thread->Queue()->SetTimer(nullptr, kLingerTimer, kCloseLingerMs);
    }
    FlushSendQueue();
    return 0;
}

void RequestSocket::OnClose(int nErrorCode) {
    CriticalSectionGuard guard(*SharedLock);
    // Closing set to 16 is the mark FinishIfDone and the linger code test; a repeated notification
    // returns here.
    if (Closing == 16) return;
    Closing = 16;
    if (State == RS_CLOSED) return;
    // A close with an error aborts the pair without sending what is still queued.
    if (nErrorCode != 0) {
        AbortPair();
        return;
    }
    // The client sent its last byte: the server hears of it after what is queued for it.
    if (Server && !refused_) Server->ClientFinished();
    // With no server, nothing more is awaited from that side.
    if (!Server) serverDone_ = true;
    FinishIfDone();
}

// The server side has no more bytes: the client gets what is queued, then its write side is shut.
void RequestSocket::ServerFinished() {
    serverDone_ = true;
    shutAfterFlush_ = true;
    FlushSendQueue();
}

// The pair ends only when the client has closed, its queue is empty, and either the server is done
// with nothing queued, or there is no server and that side is done or the connection was refused.
// Example: client closed with 2 KiB still queued for it, so the wait goes on until OnSend drains
// it.
void RequestSocket::FinishIfDone() {
    if (finished_ || State == RS_CLOSED) return;
    if (Closing != 16 || !SendQueue.empty()) return;
    if (Server && !(serverDone_ && Server->QueuedBytes() == 0)) return;
    if (!Server && !serverDone_ && !refused_) return;
    FinishPair();
}

// An abort ends the pair at once, flushing neither queue.
void RequestSocket::AbortPair() { FinishPair(); }

// Runs once: marks the connection closed, stops socket notifications, aborts the server and posts
// the stop, which deletes this socket on its own thread instead of inside the call still running
// on it.
void RequestSocket::FinishPair() {
    if (finished_) return;
    finished_ = true;
    State = RS_CLOSED;
    AsyncSelect(0);
    if (Server) {
        ServerSocket* server = Server;
        server->Abort();
    }
    if (Thread) PostThreadMessage(Thread->Queue(), kMsgStop);
}

void RequestSocket::StopLingerTimer() {
    if (lingerArmed_ && Thread) Thread->Queue()->KillTimer(nullptr, kLingerTimer);
    lingerArmed_ = false;
}

// The client did not close within the linger time, so the pair ends without waiting longer.
void RequestSocket::LingerExpired() {
    CriticalSectionGuard guard(*SharedLock);
    StopLingerTimer();
    FinishPair();
}

// Once the server names its data port, the server-facing relay sends upstream to it; returns that
// relay's outer port, or 0 when none was opened.
int RequestSocket::PnaServerRelayPort(const std::string& serverHost, int serverPort) {
    if (!PnaUdp2) return 0;
    PnaUdp2->SetUpstream(serverHost, serverPort);
    return PnaUdp2->Port();
}

}  // namespace kx
