// The audio-stream row's datagram relays, owned by the connection's request socket and served on its
// thread. The outer socket faces the LAN client and the server's data; the inner one sends upstream.
// - With a data target (the client's data port): datagrams arriving at the outer socket from anyone but
//   the target go to the target.
// - Without one: datagrams from the client go upstream from the inner socket (once the server named its
//   data port), and what comes back to the inner socket goes to the client that sent last.
#pragma once
#include <memory>
#include <string>

namespace kx {

class PnaUdpRelay {
public:
    // Both sockets on any port; the outer one on the interface that accepted the client. Null on failure.
    static std::unique_ptr<PnaUdpRelay> Open(const std::string& localAddress, const std::string& targetHost,
                                             int targetPort);
    ~PnaUdpRelay();

    int Port() const;       // the outer socket's port
    int InnerPort() const;  // the inner socket's port
    void SetUpstream(const std::string& host, int port);

private:
    class Outer;
    class Inner;
    PnaUdpRelay() = default;
    void FromOuter(const char* data, int size, const std::string& address, unsigned port);
    void FromInner(const char* data, int size);

    std::unique_ptr<Outer> outer_;
    std::unique_ptr<Inner> inner_;
    std::string targetHost_;
    int targetPort_ = 0;
    std::string upstreamHost_;
    int upstreamPort_ = 0;
    std::string clientHost_;
    unsigned clientPort_ = 0;
};

}  // namespace kx
