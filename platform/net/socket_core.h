// Internal: the per-socket state shared between the owning loop and threads that send or stop
// notifications. Not for use outside platform/net.
#pragma once
#include "platform/msg/msg_queue.h"
#include "platform/net/async_socket.h"

#include <mutex>

namespace kx {

class SocketCore final : public FdWatcher, public std::enable_shared_from_this<SocketCore> {
public:
    explicit SocketCore(AsyncSocket* owner) : owner_(owner) {}

    // Binds a fresh descriptor to the calling thread's loop.
    void Adopt(int fd, int type, bool listening, bool connected);
    // Unbinds the descriptor (no further notifications) and returns it.
    int Release();
    void Orphan();  // the AsyncSocket is going away

    int Fd() const;
    int Type() const;

    void Select(long events);
    void SetListening();
    void ConnectStarted();
    void ConnectedNow();  // a blocking connect succeeded: FD_WRITE follows
    void ReadDone();      // Receive/ReceiveFrom ran: FD_READ may come again
    void AcceptDone();
    void WouldBlockOnSend();
    long Selected() const;

    void OnFdReady(uint32_t events) override;

private:
    void RearmLocked();
    void Fire(long event, int err);

    mutable std::mutex mu_;
    AsyncSocket* owner_;
    int fd_ = -1;
    int type_ = 0;
    std::shared_ptr<MsgQueue> queue_;
    uint64_t token_ = 0;
    long selected_ = 0;
    bool listening_ = false;
    bool connected_ = false;
    bool connectPending_ = false;
    bool closeDelivered_ = false;
    bool readArmed_ = true;
    bool writeArmed_ = false;
    bool acceptArmed_ = true;
    bool parked_ = false;  // an error report with nothing to deliver: quiet until the next call re-arms
};

}  // namespace kx
