/*
 * Makes and deletes a UDP row's socket on the listener thread. A failed create leaves StartError
 * set, and OnStart then sets SocketGone itself.
 */
#include "engine/listen/listen_socket_udp_thread.h"

namespace kx {

ListenSocketUDPThread::~ListenSocketUDPThread() = default;

bool ListenSocketUDPThread::CreateListenSocket(const ListenStartBlock& block) {
    auto socket = std::make_unique<ListenSocketUDP>(block.doc, block.settings, block.row, block.type, this);
    unsigned port = block.settings->ProtocolTable[block.row].from_cli;
    // A datagram socket needs no Listen; only read notifications are wanted.
    if (!socket->Create(port, SOCK_DGRAM, FD_READ)) {
        StartError.store(WSAGetLastError());
        socket->Thread = nullptr;
        return false;
    }
    socket_ = std::move(socket);
    return true;
}

bool ListenSocketUDPThread::DeleteListenSocket() {
    if (!socket_) return false;
    socket_.reset();
    return true;
}

}  // namespace kx
