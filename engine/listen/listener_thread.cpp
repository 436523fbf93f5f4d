#include "engine/listen/listener_thread.h"

#include "engine/core/engine_messages.h"
#include "platform/msg/messages.h"

namespace kx {

ListenerThread::ListenerThread() {
    // The document owns and joins its listener threads.
    autoDelete = false;
    OnMessage(TM_START, [this](Message& m) { OnStart(m); });
    OnMessage(TM_STOP, [this](Message& m) { OnStop(m); });
}

ListenerThread::~ListenerThread() = default;

void ListenerThread::OnStart(Message& msg) {
    bool ok = false;
    if (const ListenStartBlock* block = msg.Get<ListenStartBlock>()) {
        CriticalSectionGuard g(Lock);
        ok = CreateListenSocket(*block);
    }
    if (!ok) SocketGone.Set();
    StartResult.store(ok ? 1 : 0);
    Ready.Set();
}

void ListenerThread::OnStop(Message&) {
    {
        CriticalSectionGuard g(Lock);
        DeleteListenSocket();
    }
    SocketGone.Wait();
    // The thread always ends here, also when its socket never started, so the document can join it.
    PostQuitMessage(0);
}

}  // namespace kx
