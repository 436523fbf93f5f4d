/*
 * Runs the outbound half of a relayed pair. The constructor connects with a bounded blocking call.
 * FlushSend sends the bytes gathered by QueueRequest, but only after the first write notification
 * has moved the state to kSending. Each received chunk passes the audio-port step, the greeting
 * filter and the cache's reply filter before it is queued on the client side. Handlers and the
 * client side's calls share the pair lock through PairGuard, and each direction pauses reading at
 * the high mark and resumes at the low mark through a posted message.
 */
#include "engine/relay/server_socket.h"

#include <optional>

#include "engine/core/engine_doc.h"
#include "engine/core/settings.h"
#include "engine/dispatch/pna.h"
#include "engine/relay/relay_constants.h"
#include "engine/relay/relay_line.h"
#include "engine/relay/relay_threads.h"
#include "engine/relay/request_socket.h"
#include "platform/msg/messages.h"

namespace kx {

namespace {

// Holds the pair lock, when the socket has one, for one handler.
class PairGuard {
public:
    // A null lock is allowed and makes the guard do nothing, as for a start block without a pair
    // lock.
    explicit PairGuard(const std::shared_ptr<CriticalSection>& lock) : lock_(lock.get()) {
        if (lock_) lock_->Lock();
    }
    ~PairGuard() {
        if (lock_) lock_->Unlock();
    }

private:
    CriticalSection* lock_;
};

}  // namespace

// With a client, the cache and document come from the client side, so the block's cache and doc
// count only for a refresh.
ServerSocket::ServerSocket(const ServerStartBlock& block)
    : client(block.client),
      pairLock(block.pairLock),
      swallow(block.swallowGreeting != 0),
      host(block.host),
      port(block.port),
      cache(block.client ? block.client->Cache : block.cache),
      doc(block.client ? block.client->Doc : block.doc),
      thread(block.thread) {
    // Without a cache there is no reply filter, and every chunk goes to the client unfiltered.
    if (cache) replies = cache->NewReplyFilter();
    connectPhase = 2;
    // A failed create leaves the state at kNew and reports failure to an audio-row client at once.
    if (!Create(0, SOCK_STREAM, FD_READ | FD_WRITE | FD_CLOSE)) {
        connectError_ = WSAGetLastError();
        ConnectNotice(1);
        return;
    }
    // The client's thread waits while this runs; the connect is bounded so it never waits for ever.
    if (ConnectBlocking(host, static_cast<unsigned>(port), kConnectTimeoutMs)) {
        OnConnect(0);
        return;
    }
    connectError_ = WSAGetLastError();
    // A failed connect that left no error code counts as refused, so connectError() is never 0
    // after a failure.
    if (connectError_ == 0) connectError_ = WSAECONNREFUSED;
    // WSAEWOULDBLOCK means the connect is still pending, so no failure notice is sent yet.
    if (connectError_ != WSAEWOULDBLOCK) ConnectNotice(1);
}

ServerSocket::~ServerSocket() {
    {
        PairGuard guard(pairLock);
        // The client's pointer is cleared only if it still points here, since the client may have
        // chosen another server meanwhile.
        if (client && client->Server == this) client->Server = nullptr;
        client = nullptr;
    }
    Close();
    {
        CriticalSectionGuard guard(queueLock);
        // Finished under queueLock, the same lock QueueRequest and ReceiveChunk hold around the
        // filter.
        if (replies) replies->Finish();
        replies.reset();
    }
    sendQueue.clear();
    if (thread) thread->Ended.Set();
}

void ServerSocket::ConnectNotice(int value) {
    // connectPhase moves from 2 to 10 once the outcome is known, whichever it is.
    connectPhase = 10;
    if (client && (client->RowType() & PROTO_REAL_AUDIO)) {
        // Value 0 reports success and 1 failure; only audio rows get the notice, and it is flushed
        // at once.
        std::string notice = PnaConnectNotice(static_cast<uint8_t>(value));
        client->QueueBytes(notice.data(), notice.size());
        client->FlushSendQueue();
    }
}

void ServerSocket::OnConnect(int nErrorCode) {
    // With state still kNew and a client present, the OnClose call below aborts the whole pair.
    if (nErrorCode >= WSABASEERR || state == kClosed) {
        ConnectNotice(1);
        OnClose(nErrorCode);
        return;
    }
    state = kConnected;
    ConnectNotice(0);
}

void ServerSocket::QueueRequest(std::string bytes, std::shared_ptr<CacheTicket> ticket) {
    // The ticket reaches the reply filter before its bytes are queued, even when bytes is empty.
    if (ticket && replies) {
        CriticalSectionGuard guard(queueLock);
        replies->RequestSent(std::move(ticket));
    }
    if (bytes.empty()) return;
    CriticalSectionGuard guard(sendLock);
    queuedBytes_ += bytes.size();
    // Small pieces are merged into the last block while it stays within kSendBlock, so fewer Send
    // calls are made.
    if (!sendQueue.empty() && sendQueue.back().size() + bytes.size() <= kSendBlock)
        sendQueue.back().append(bytes);
    else
        sendQueue.push_back(std::move(bytes));
}

size_t ServerSocket::QueuedBytes() const { return queuedBytes_; }

int ServerSocket::FlushSend() {
    CriticalSectionGuard guard(sendLock);
    if (state == kClosed) return 1;
    if (state != kSending) return 0;  // the first FD_WRITE after the connect starts sending
    while (!sendQueue.empty()) {
        std::string& head = sendQueue.front();
        int n = Send(head.data(), static_cast<int>(head.size()));
        if (n == SOCKET_ERROR) {
            // The rest stays queued for the next OnSend.
            if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
            // Any other send error ends the whole pair through the client, or only this socket on
            // a refresh.
            if (client)
                client->AbortPair();
            else
                Abort();
            return 1;
        }
        queuedBytes_ -= static_cast<size_t>(n);
        // A partial send means the socket buffer is full: the sent prefix is dropped and sending
        // stops until the next OnSend.
        if (static_cast<size_t>(n) < head.size()) {
            head.erase(0, static_cast<size_t>(n));
            break;
        }
        sendQueue.pop_front();
    }
    if (client && queuedBytes_ < kQueueLowWater) client->ResumeReadingSoon();
    if (!sendQueue.empty()) return 0;
    // The half-close is sent once, only after the client has finished and the queue is empty.
    if (shutAfterFlush_ && !serverShut_) {
        ShutDown(SHUT_WR);
        serverShut_ = true;
    }
    FinishIfDone();
    return 0;
}

void ServerSocket::OnSend(int) {
    PairGuard guard(pairLock);
    if (state == kClosed) return;
    // Sending is enabled by the first write notification after the connect; before it, FlushSend
    // sends nothing.
    if (state == kConnected) state = kSending;
    FlushSend();
    if (client) RestartSessionTimer(*doc);
}

int ServerSocket::ReceiveChunk() {
    char buf[kRelayChunk];
    int n = Receive(buf, sizeof buf);
    if (n <= 0) return 0;
    std::string chunk(buf, static_cast<size_t>(n));
    // pnaPhase starts at 1 and is passed to PnaServerReply; the callback opens the relay's socket
    // for the server's data port.
    if (client && (client->RowType() & PROTO_REAL_AUDIO) && pnaPhase != 0) {
        PnaServerReply(chunk, pnaPhase, [&](int serverPort) { return client->PnaServerRelayPort(host, serverPort); });
    }
    swallow.Filter(chunk);
    // A chunk the greeting filter emptied still returns n, so OnReceive counts it as received and
    // keeps reading.
    if (chunk.empty()) return n;
    if (replies) {
        CriticalSectionGuard guard(queueLock);
        lastCacheStatus = replies->ServerData(chunk, client, *this);
    }
    // Status 1 means the cache keeps the chunk from the client; without a filter the status stays
    // at its last value.
    if (client && lastCacheStatus != 1) client->QueueCopy(std::move(chunk));
    return n;
}

void ServerSocket::OnReceive(int) {
    PairGuard guard(pairLock);
    if (state == kClosed) return;
    if (client && client->QueuedBytes() >= kQueueHighWater) {
        readPaused_ = true;  // the client's queue drains first; ResumeReading continues
        return;
    }
    bool received = false;
    // Reads at most kChunksPerWake chunks. It stops early on a short chunk or once the client's
    // queue reaches the high mark.
    for (int i = 0; i < kChunksPerWake && state != kClosed && state != kCloseAfterChunk; ++i) {
        int n = ReceiveChunk();
        received |= n > 0;
        if (n < kRelayChunk || (client && client->QueuedBytes() >= kQueueHighWater)) break;
    }
    if (client && received) {
        client->FlushSendQueue();
        // Data from the server shows the line is up: the idle limit is re-armed, no dial is tried.
        if (client) RestartSessionTimer(*doc);
    }
    // A close marked with kCloseAfterChunk is carried out only after the chunks above were read.
    if (state == kCloseAfterChunk) OnClose(0);
}

void ServerSocket::ResumeReadingSoon() {
    // Posts instead of reading here, so that reading resumes on this socket's own thread.
    if (readPaused_ && thread) PostThreadMessage(thread->Queue(), kMsgResumeRead);
}

void ServerSocket::ResumeReading() {
    PairGuard guard(pairLock);
    if (!readPaused_) return;
    readPaused_ = false;
    // OnReceive takes the pair lock again on this thread while the guard above holds it.
    OnReceive(0);
}

void ServerSocket::OnClose(int nErrorCode) {
    PairGuard guard(pairLock);
    if (closeMarker == 16) return;
    // The marker is set first, so a second OnClose returns at once.
    closeMarker = 16;
    if (state == kClosed) return;
    // A clean close after a connect: the reply filter is finished and the client half-closes once
    // its queue is sent.
    if (client && state != kNew && nErrorCode == 0) {
        // The server sent its last byte: the client gets it all, then a half-close.
        {
            CriticalSectionGuard queue(queueLock);
            if (replies) replies->Finish();
        }
        client->ServerFinished();
        client->FinishIfDone();
        return;
    }
    // An error, or a close before connecting, stops both sides at once.
    if (client) {
        client->AbortPair();
        return;
    }
    // A refresh connection: take what is still there, then end.
    while (ReceiveChunk() > 0) {
    }
    Abort();
}

void ServerSocket::ClientFinished() {
    // If the state is not yet kSending, the half-close waits for the FlushSend of the first
    // OnSend.
    clientDone_ = true;
    shutAfterFlush_ = true;
    FlushSend();
}

void ServerSocket::FinishIfDone() {
    if (client) client->FinishIfDone();
}

void ServerSocket::Detach() { client = nullptr; }

void ServerSocket::Abort() {
    if (state == kClosed) return;
    state = kClosed;
    // Stops further socket notifications before the thread is told to stop.
    AsyncSelect(0);
    if (thread) {
        PostThreadMessage(thread->Queue(), kMsgStop);
    }
}

}  // namespace kx
