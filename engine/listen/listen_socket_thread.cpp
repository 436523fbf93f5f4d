#include "engine/listen/listen_socket_thread.h"

#include <sys/socket.h>

namespace kx {

ListenSocketThread::~ListenSocketThread() = default;

bool ListenSocketThread::CreateListenSocket(const ListenStartBlock& block) {
    auto socket = std::make_unique<ListenSocket>(block.doc, block.settings, block.row, block.type, this);
    unsigned port = block.settings->ProtocolTable[block.row].from_cli;
    // A queue of 5 drops bursts of connections (16 mail clients at once), and a dropped client only
    // retries a second later: take what the system allows.
    if (!socket->Create(port, SOCK_STREAM, FD_ALL_EVENTS) || !socket->Listen(SOMAXCONN)) {
        StartError.store(WSAGetLastError());
        socket->Thread = nullptr;  // its destructor must not report a socket that never listened
        return false;
    }
    socket_ = std::move(socket);
    return true;
}

bool ListenSocketThread::DeleteListenSocket() {
    if (!socket_) return false;
    // Must run on this thread: the socket belongs to its loop. The destructor sets SocketGone.
    socket_.reset();
    return true;
}

}  // namespace kx
