// The listener thread of a TCP row.
#pragma once
#include <memory>

#include "engine/listen/listen_socket.h"
#include "engine/listen/listener_thread.h"

namespace kx {

class ListenSocketThread : public ListenerThread {
public:
    ~ListenSocketThread() override;
    bool IsUdp() const override { return false; }

protected:
    bool CreateListenSocket(const ListenStartBlock& block) override;
    bool DeleteListenSocket() override;

private:
    std::unique_ptr<ListenSocket> socket_;
};

}  // namespace kx
