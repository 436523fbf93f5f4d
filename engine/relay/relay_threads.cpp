#include "engine/relay/relay_threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include <unistd.h>

#include "engine/relay/relay_constants.h"
#include "engine/relay/request_socket.h"
#include "platform/msg/messages.h"

namespace kx {

namespace {

struct Registry {
    std::mutex mu;
    std::condition_variable cv;
    std::unordered_map<MsgThread*, std::shared_ptr<MsgQueue>> live;
};

Registry& Live() {
    static Registry* registry = new Registry;  // outlives every relay thread, even at exit
    return *registry;
}

}  // namespace

void RegisterRelayThread(MsgThread* thread) {
    Registry& r = Live();
    std::lock_guard<std::mutex> lock(r.mu);
    r.live[thread] = thread->Queue();
}

void UnregisterRelayThread(MsgThread* thread) {
    Registry& r = Live();
    std::lock_guard<std::mutex> lock(r.mu);
    r.live.erase(thread);
    r.cv.notify_all();
}

size_t LiveRelayThreads() {
    Registry& r = Live();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.live.size();
}

void StopAllRelays(uint32_t timeoutMs) {
    // A pair may be inside its bounded outbound connect; it takes the stop once that returns.
    Registry& r = Live();
    std::unique_lock<std::mutex> lock(r.mu);
    for (auto& [thread, queue] : r.live) PostThreadMessage(queue, kMsgStop);
    r.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return r.live.empty(); });
}

// --- Request thread.

RequestStartBlock::~RequestStartBlock() {
    if (handOff.socketFd >= 0) ::close(handOff.socketFd);
}

RequestSocketThread::RequestSocketThread() {
    OnMessage(kMsgStart, [this](Message& m) { OnStart(m); });
    OnMessage(kMsgStop, [this](Message& m) { OnStop(m); });
}

RequestSocketThread::~RequestSocketThread() = default;

bool RequestSocketThread::InitInstance() {
    RegisterRelayThread(this);
    return true;
}

int RequestSocketThread::ExitInstance() {
    {
        // A thread that ends without a stop (its queue closed) still frees its socket on its own loop.
        CriticalSectionGuard guard(Lock);
        Socket.reset();
    }
    UnregisterRelayThread(this);
    return MsgThread::ExitInstance();
}

void RequestSocketThread::OnStart(Message& msg) {
    std::unique_ptr<RequestStartBlock> block = msg.Take<RequestStartBlock>();
    if (!block) {
        Created->Set();
        return;
    }
    RelayHandOff& h = block->handOff;
    auto socket = std::make_unique<RequestSocket>(h, this, block->sharedLock);
    socket->SetPeer(h.peer.text, h.peer.value, h.peer.port);
    socket->SetLocal(h.local.text, h.local.value, h.local.port);
    socket->SetClient(h.client, h.intranet, h.forward);
    socket->SetDataTarget(h.dataTargetHost, h.dataTargetPort);
    bool attached = socket->Attach(h.socketFd, FD_READ | FD_WRITE | FD_CLOSE);
    if (attached) h.socketFd = -1;  // else the block closes it
    {
        CriticalSectionGuard guard(Lock);
        Socket = std::move(socket);
    }
    Created->Set();
    if (!attached) {
        PostThreadMessage(kMsgStop);
        return;
    }
    // The greeting, dialling and any early connect run here, never on the acceptor's thread.
    Socket->Start();
}

void RequestSocketThread::OnStop(Message&) {
    bool existed;
    {
        CriticalSectionGuard guard(Lock);
        existed = Socket != nullptr;
        Socket.reset();
    }
    if (existed) SocketGone.Wait(INFINITE);
    // A thread without its socket has nothing left to do.
    PostThreadMessage(WM_QUIT);
}

LRESULT RequestSocketThread::OnThreadMessage(Message& msg) {
    CriticalSectionGuard guard(Lock);
    if (!Socket) return 0;
    if (msg.message == WM_TIMER)
        Socket->LingerExpired();
    else if (msg.message == kMsgResumeRead)
        Socket->ResumeReading();
    return 0;
}

// --- Server thread.

ServerSocketThread::ServerSocketThread() {
    OnMessage(kMsgStart, [this](Message& m) { OnStart(m); });
    OnMessage(kMsgStop, [this](Message& m) { OnStop(m); });
    OnMessage(kMsgCloseNow, [this](Message& m) { OnCloseNow(m); });
}

ServerSocketThread::~ServerSocketThread() = default;

bool ServerSocketThread::InitInstance() {
    RegisterRelayThread(this);
    return true;
}

int ServerSocketThread::ExitInstance() {
    {
        CriticalSectionGuard guard(Lock);
        Socket.reset();
    }
    UnregisterRelayThread(this);
    return MsgThread::ExitInstance();
}

void ServerSocketThread::OnStart(Message& msg) {
    std::unique_ptr<ServerStartBlock> block = msg.Take<ServerStartBlock>();
    if (!block) {
        Created->Set();
        return;
    }
    auto socket = std::make_unique<ServerSocket>(*block);
    ServerSocket* made = socket.get();
    // Read before the creator runs on: from then on the pair's lock guards the socket's state.
    const bool connected = made->state == ServerSocket::kConnected;
    const int error = made->connectError();
    {
        CriticalSectionGuard guard(Lock);
        Socket = std::move(socket);
    }
    Made.store(made);
    Created->Set();
    // A connect that failed closes the pair; the client side may still be busy with its own step, so this
    // waits for the pair lock after the creator took the socket.
    if (!connected) made->OnClose(error);
}

void ServerSocketThread::OnStop(Message&) {
    bool existed;
    {
        CriticalSectionGuard guard(Lock);
        existed = Socket != nullptr;
        Socket.reset();
    }
    if (existed) Ended.Wait(INFINITE);
    PostThreadMessage(WM_QUIT);
}

void ServerSocketThread::OnCloseNow(Message&) {
    CriticalSectionGuard guard(Lock);
    if (Socket) Socket->OnClose(0);
}

LRESULT ServerSocketThread::OnThreadMessage(Message& msg) {
    CriticalSectionGuard guard(Lock);
    if (Socket && msg.message == kMsgResumeRead) Socket->ResumeReading();
    return 0;
}

}  // namespace kx
