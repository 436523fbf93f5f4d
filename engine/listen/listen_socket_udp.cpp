/*
 * Receives a UDP row's datagrams. On the first received datagram, the socket asks the document's
 * CreateDatagramRelay hook once for a relay and passes it that datagram and every later one. When
 * there is no relay, each datagram is logged and dropped.
 */
#include "engine/listen/listen_socket_udp.h"

#include "engine/core/address_utils.h"
#include "engine/core/engine_doc.h"
#include "engine/listen/listener_thread.h"
#include "platform/base/record.h"

namespace kx {

ListenSocketUDP::ListenSocketUDP(EngineDoc* doc, EngineSettings* settings, int row, uint32_t type,
                                 ListenerThread* thread)
    : Doc(doc), Settings(settings), Row(row), Type(static_cast<int32_t>(type)), Thread(thread) {}

ListenSocketUDP::~ListenSocketUDP() {
    // The relay goes first, while the socket it was handed in OnDatagram still exists.
    relay_.reset();
    Close();
    if (Thread) Thread->SocketGone.Set();
}

void ListenSocketUDP::OnReceive(int) {
    uint8_t buf[4096];
    std::string from;
    unsigned fromPort = 0;
    int n = ReceiveFrom(buf, sizeof buf, from, fromPort);
    // A failed receive is dropped without a log line.
    if (n < 0) return;
    // The hook is asked only once. If it returns no relay, every later datagram is logged as
    // dropped.
    if (!relayAsked_) {
        relayAsked_ = true;
        if (Doc->Topics.CreateDatagramRelay)
            relay_ = Doc->Topics.CreateDatagramRelay(*Doc, Row, static_cast<uint32_t>(Type));
    }
    if (relay_) {
        relay_->OnDatagram(*this, buf, static_cast<size_t>(n), ParseDottedAddress(from.c_str()),
                           static_cast<uint16_t>(fromPort));
        return;
    }
    // No datagram relay in this build yet: the datagram is dropped and logged.
    const ProtocolEntry& row = Settings->ProtocolTable[Row];
    Doc->LogEvent(1, "Sock," + from + "," + std::to_string(row.from_cli) + "," + std::string(FieldText(row.sign)) +
                         ",,no relay available: datagram dropped");
}

}  // namespace kx
