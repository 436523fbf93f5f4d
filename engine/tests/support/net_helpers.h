// Loopback helpers for engine tests: free ports, plain client sockets, bounded waits.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace kx::test {

// A port that was free a moment ago on 127.0.0.1 (the system picked it), never the same twice in a process.
uint16_t FreeTcpPort();
uint16_t FreeUdpPort();

// Connected (blocking) client socket to 127.0.0.1:port, or -1.
int ConnectLoopback(uint16_t port);
// Waits up to ms for the peer to close; true when it did (recv gave 0 or a reset).
bool WaitPeerClosed(int fd, int ms);
// A UDP socket on 127.0.0.1 with a bound port; sends one datagram to port.
int UdpSocket();
bool SendDatagram(int fd, uint16_t port, const std::string& data);
// Receives one datagram within ms; "" on time-out.
std::string ReceiveDatagram(int fd, int ms);

// Serves the calling thread's queue while waiting, up to ms of real time; true once pred holds.
bool WaitFor(const std::function<bool()>& pred, int ms = 15000);

}  // namespace kx::test
