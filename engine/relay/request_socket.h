// The client side of a relayed connection: reads what the LAN client sends, works out from the first data
// where it must go, starts the outbound side and relays both ways until both are done.
//
// Closing: each direction ends on its own. The client's end of data is passed on to the server (after
// what is queued for it) as a half-close, and the server's end likewise to the client, so nothing either
// side sent is lost; the pair stops when both directions are over, at once on an error, and after a short
// linger when the relay itself refused the connection.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/client_info.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/settings.h"
#include "engine/dispatch/dispatcher.h"
#include "engine/dispatch/stream_framer.h"
#include "engine/relay/relay_hooks.h"
#include "platform/net/async_socket.h"
#include "platform/sync/critical_section.h"

namespace kx {

class EngineDoc;
class ListenSocket;
class PnaUdpRelay;
class RequestSocketThread;
class ServerSocket;

// The lock both halves of a pair hold around their handlers; freed by the last of them.
using PairLock = std::shared_ptr<CriticalSection>;

class RequestSocket : public AsyncSocket {
public:
    RequestSocket(const RelayHandOff& block, RequestSocketThread* thread, PairLock sharedLock);
    ~RequestSocket() override;

    // Set-up, before the socket is attached.
    void SetPeer(const std::string& text, uint32_t address, int port);
    void SetLocal(const std::string& text, uint32_t address, int port);
    void SetClient(const ClientInfo& client, bool intranet, const std::optional<ForwardEntry>& forward);
    void SetDataTarget(const std::string& host, int port);
    // The greeting or early connect; runs on the socket's own thread once it is attached.
    void Start();

    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

    // Starts the outbound side; 0 when one exists already.
    int StartServerConnection(const std::string& host, int port);
    void QueueBytes(const char* data, size_t length);
    void QueueCopy(std::string buffer);
    // 1 when the connection is closed or a send failed.
    int FlushSendQueue();
    size_t QueuedBytes() const;

    // --- Calls of the outbound side, made under the pair lock.
    // The server sent its last byte: the client gets a half-close once its queue is sent.
    void ServerFinished();
    // The server connection failed or broke: the pair stops now.
    void AbortPair();
    // The outbound side's queue drained below its low mark: read again (posted to this socket's thread).
    void ResumeReadingSoon();
    void ResumeReading();
    // Audio rows: the relay socket for record type 7, for the server's data port.
    int PnaServerRelayPort(const std::string& serverHost, int serverPort);

    // Logs a line of kind "Sys" for a connection the relay refuses or drops, with the reason.
    void LogRefusal(const std::string& host, int port, const std::string& reason);
    // The row the connection came in on (a copy: settings may change underneath).
    ProtocolEntry RowEntry() const;
    uint32_t RowType() const { return static_cast<uint32_t>(Type); }
    void StopLingerTimer();
    void LingerExpired();
    // Stops the pair once both directions are over.
    void FinishIfDone();

    // --- Fields.
    EngineDoc* Doc;
    EngineSettings* Settings;
    int32_t Type;
    int32_t Row;
    int32_t Closing = 0;
    int32_t State = 0;
    std::string DataTargetHost;
    int32_t DataTargetPort = 0;
    int32_t GreetingSent = 0;
    ServerSocket* Server = nullptr;
    std::unique_ptr<ListenSocket> DataListener;
    RequestSocketThread* Thread;
    ClientInfo Client{};
    int32_t Intranet = 0;
    ForwardEntry Forward{};
    int32_t ForwardBound = 0;
    std::deque<std::string> SendQueue;
    int32_t Rewritten = 0;
    RelayCacheSeam* Cache = nullptr;
    CriticalSection SendLock;
    CriticalSection CloseLock;
    PairLock SharedLock;
    std::string ClientName;
    std::string MailAddress;
    std::string UserName;
    std::string PeerText;
    int32_t PeerPort = 0;
    uint32_t PeerAddress = 0;
    std::string LocalText;
    int32_t LocalPort = 0;
    uint32_t LocalAddress = 0;
    int32_t DefaultPort = 0;
    std::unique_ptr<PnaUdpRelay> PnaUdp1;
    std::unique_ptr<PnaUdpRelay> PnaUdp2;
    // The fax-client channel's state for this connection.
    std::unique_ptr<ConnectionExtension> FaxChannel;
    // The scrambling codec's state for this connection (rows with flags bit 0).
    std::unique_ptr<ConnectionExtension> Scrambler;

private:
    class Actions;
    enum class Framing { Raw, Http, Lines };

    // One received chunk, cut into pieces by the row's framing.
    void ReceiveChunk(std::string_view data);
    // One piece of what the client sent, through the dispatcher and on to the server.
    void ProcessPiece(std::string buf, bool examine);
    uint32_t ResolveDestination(std::string& buf, std::string& host, int& port, bool examine);
    uint32_t RouteFirstLine(uint32_t flags, const std::string& buf, const std::string& host, int port);
    bool CheckSelfLoop(const std::string& host, int port, uint32_t& flags);
    void LogTraffic(const std::string& buf, const std::string& host, int port, uint32_t flags);
    void LogData(const std::string& buf, const std::string& line);
    bool ShouldExamine() const;
    // The relay refuses the connection: what is queued for the client is still sent, then it is closed.
    int CloseDown();
    void ReplaceServer();
    void DetachServer(bool stopIt);
    void FinishPair();
    std::optional<ListenAddress> OpenDataListener(int clientPort, bool bindToServerPort);

    DispatchState dispatch_;
    Framing framing_ = Framing::Raw;
    HttpRequestFramer httpFramer_;
    LineFramer lineFramer_;
    std::shared_ptr<CacheTicket> probe_;  // the current request's cache record
    size_t queuedBytes_ = 0;
    bool readPaused_ = false;
    bool flushDeferred_ = false;  // inside OnReceive: the server's queue is sent once at the end
    bool refused_ = false;        // the relay decided to close: input is discarded
    bool shutAfterFlush_ = false;  // half-close the client once the queue is sent
    bool clientShut_ = false;
    bool serverDone_ = false;     // the server's data all arrived (or there is no server to wait for)
    bool lingerArmed_ = false;
    bool finished_ = false;
};

}  // namespace kx
