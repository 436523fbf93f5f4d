/*
 * Runs a message loop on a pthread whose queue is made in the constructor. The creator and the
 * thread body meet through a shared Launch block: the body waits until the creator has recorded
 * the thread and, when created suspended, until ResumeThread. The body then adopts the queue,
 * routes thread messages to the map and then to OnThreadMessage, and runs InitInstance, the loop
 * and ExitInstance. Last it closes the queue and calls Delete.
 */
#include "platform/msg/msg_thread.h"

#include <climits>

namespace kx {

MsgThread::MsgThread() : queue_(MsgQueue::Create()) {}

MsgThread::~MsgThread() {
    if (!started_ || joined_) return;
    if (pthread_equal(pthread_self(), tid_)) {
        pthread_detach(tid_);  // deleting itself at the end of its own body
        return;
    }
    auto launch = launch_;
    {
        std::lock_guard<std::mutex> g(launch->mu);
        // An unresumed thread is released as cancelled, so its body returns without running
        // InitInstance.
        if (!launch->resumed) {
            launch->cancelled = true;
            launch->resumed = true;
        }
    }
    launch->cv.notify_all();
    pthread_join(tid_, nullptr);
    queue_->Close();
}

bool MsgThread::CreateThread(bool suspended, size_t stackSize) {
    if (started_) return false;
    auto launch = launch_;  // `this` may be gone once the thread is let go
    {
        std::lock_guard<std::mutex> g(launch->mu);
        launch->resumed = !suspended;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0) {
        size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        // Sizes below PTHREAD_STACK_MIN are raised to it.
        pthread_attr_setstacksize(&attr, stackSize < minimum ? minimum : stackSize);
    }
    started_ = true;
    int rc = pthread_create(&tid_, &attr, &MsgThread::Entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        started_ = false;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(launch->mu);
        // Only now may the body start: tid_ and started_ are set, and after this the object may
        // delete itself.
        launch->launched = true;
    }
    launch->cv.notify_all();
    return true;
}

void MsgThread::ResumeThread() {
    auto launch = launch_;
    {
        std::lock_guard<std::mutex> g(launch->mu);
        launch->resumed = true;
    }
    launch->cv.notify_all();
}

bool MsgThread::PostThreadMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<Payload> payload) {
    return queue_->Post(Message(nullptr, msg, wParam, lParam, std::move(payload)));
}

void MsgThread::Join() {
    if (!started_ || joined_ || pthread_equal(pthread_self(), tid_)) return;
    pthread_join(tid_, nullptr);
    joined_ = true;
}

void MsgThread::OnMessage(uint32_t id, std::function<void(Message&)> handler) { map_[id] = std::move(handler); }

LRESULT MsgThread::DispatchThreadMessage(Message& msg) {
    auto it = map_.find(msg.message);
    // Handlers in the map always answer 0.
    if (it != map_.end()) {
        it->second(msg);
        return 0;
    }
    return OnThreadMessage(msg);
}

int MsgThread::Run() {
    Message m;
    while (queue_->GetMessage(m)) queue_->Dispatch(m);
    exitCode_ = static_cast<int>(m.wParam);
    return ExitInstance();
}

void MsgThread::Delete() {
    if (autoDelete) delete this;
}

void* MsgThread::Entry(void* self) {
    static_cast<MsgThread*>(self)->Body();
    return nullptr;
}

void MsgThread::Body() {
    {
        auto launch = launch_;
        std::unique_lock<std::mutex> lk(launch->mu);
        launch->cv.wait(lk, [&] { return launch->Go(); });
        if (launch->cancelled) return;
    }
    // This local reference keeps the queue alive past Delete.
    std::shared_ptr<MsgQueue> q = queue_;
    MsgQueue::SetCurrent(q);
    q->SetThreadHandler([this](Message& m) { return DispatchThreadMessage(m); });
    int code = InitInstance() ? Run() : ExitInstance();
    exitCode_ = code;
    q->SetThreadHandler(nullptr);
    q->Close();
    Delete();  // may delete this
    // A static call, so it touches no member of an object Delete may have freed.
    MsgQueue::SetCurrent(nullptr);
}

}  // namespace kx
