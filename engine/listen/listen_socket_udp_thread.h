// The listener thread of a UDP row.
#pragma once
#include <memory>

#include "engine/listen/listen_socket_udp.h"
#include "engine/listen/listener_thread.h"

namespace kx {

// The UDP listener thread: its start message makes a ListenSocketUDP on the row's port, and its
// stop message deletes it.
class ListenSocketUDPThread : public ListenerThread {
public:
    ~ListenSocketUDPThread() override;
    bool IsUdp() const override { return true; }

protected:
    bool CreateListenSocket(const ListenStartBlock& block) override;
    bool DeleteListenSocket() override;

private:
    std::unique_ptr<ListenSocketUDP> socket_;
};

}  // namespace kx
