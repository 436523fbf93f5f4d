// A thread with a message loop: its queue exists from construction, so nothing posted before it runs is
// lost. InitInstance, then the loop (message map, then OnThreadMessage), WM_QUIT ends it, ExitInstance,
// then Delete (which deletes the object when autoDelete is set).
#pragma once
#include "platform/msg/message.h"
#include "platform/msg/msg_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kx {

class MsgThread {
public:
    MsgThread();
    // Not on a running thread from outside: quit it and Join first. A thread created suspended and never
    // resumed is ended here without running InitInstance.
    virtual ~MsgThread();
    MsgThread(const MsgThread&) = delete;
    MsgThread& operator=(const MsgThread&) = delete;

    // Starts the thread; created suspended it waits for ResumeThread before InitInstance, so the creator
    // can set fields first. stackSize 0 keeps the system default.
    bool CreateThread(bool suspended = false, size_t stackSize = 0);
    void ResumeThread();

    bool PostThreadMessage(uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0,
                           std::unique_ptr<Payload> payload = nullptr);
    // Outlives this object: keep it to post to the thread safely after it ended.
    const std::shared_ptr<MsgQueue>& Queue() const { return queue_; }
    uint32_t ThreadId() const { return queue_->ThreadId(); }

    // Waits for the thread to end. Only for threads without autoDelete.
    void Join();
    int ExitCode() const { return exitCode_; }

    // Set before the thread ends (typically right after a suspended create).
    bool autoDelete = true;

protected:
    virtual bool InitInstance() { return true; }
    // The default answers the WM_QUIT code.
    virtual int ExitInstance() { return exitCode_; }
    virtual int Run();
    // Thread messages the message map does not hold; the default drops them.
    virtual LRESULT OnThreadMessage(Message& msg) { return 0; }
    virtual void Delete();
    // Message map entry: handler for one thread message id.
    void OnMessage(uint32_t id, std::function<void(Message&)> handler);

    int exitCode_ = 0;

private:
    static void* Entry(void* self);
    void Body();
    LRESULT DispatchThreadMessage(Message& msg);

    std::shared_ptr<MsgQueue> queue_;
    std::unordered_map<uint32_t, std::function<void(Message&)>> map_;
    pthread_t tid_{};
    bool started_ = false;
    bool joined_ = false;

    // Start-up hand-shake, shared with the thread body so it outlives an object that deletes itself.
    struct Launch {
        std::mutex mu;
        std::condition_variable cv;
        bool launched = false;  // the creator is done with its bookkeeping
        bool resumed = false;
        bool cancelled = false;
        bool Go() const { return launched && resumed; }
    };
    std::shared_ptr<Launch> launch_ = std::make_shared<Launch>();
};

}  // namespace kx
