// The protocol dispatcher: what a relayed connection sends right after the accept, and where each piece
// of the client's first data (and, on the HTTP, FTP and POP3 rows, each later request or command) must go.
// It works on plain state and calls out for the few things that touch sockets, so it runs the same under
// the relay, the unit tests and the fuzzer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/dispatch/relay_flags.h"
#include "engine/dispatch/telnet_prompt.h"

namespace kx {

// The connection fields the dispatcher reads and writes.
struct DispatchState {
    uint32_t type = 0;          // the row's protocol type (listener-kind bits cleared)
    int rowToSrv = 0;           // the row's upstream port
    int32_t state = RS_RELAYING;
    bool firstInput = false;    // FTP data: destination not taken yet; audio: header not parsed yet
    bool rewritten = false;     // an absolute request URI was rewritten
    int defaultPort = 0;        // the row's to_srv; a SOCKS request replaces it
    uint32_t localAddress = 0;  // the interface that accepted the client (host order)
    TelnetEntry telnet;
    std::string dataTargetHost;  // FTP data connection: where the LAN client waits
    int dataTargetPort = 0;
    std::string rejectReason;   // set with RF_CLOSE when the input is malformed
};

// Settings and client values the dispatcher reads.
struct DispatchEnv {
    std::string_view title;          // the engine's title, in the telnet prompt
    std::string_view smtpServer;     // "SMTP server": where a POP3 USER line without a host goes
    std::string_view clientComment;  // the client's directory comment: its SOCKS user id
};

// A listening address the relay opened for a data connection.
struct ListenAddress {
    std::string address;  // dotted text
    int port = 0;
};

// What the dispatcher asks of the connection.
class DispatchActions {
public:
    virtual ~DispatchActions() = default;
    virtual bool ServerExists() = 0;
    // Queue bytes for the client and flush them.
    virtual void ReplyToClient(std::string_view bytes) = 0;
    // Opens the FTP data listener (replacing an old one); empty when it failed.
    virtual std::optional<ListenAddress> OpenDataListener(int clientPort, bool bindToServerPort) = 0;
    // Audio-stream UDP relays: the port of the new relay socket, 0 when none was made.
    virtual int OpenPnaClientRelay(int clientPort) = 0;
    virtual int OpenPnaServerRelay() = 0;
    // The fax-client channel's own handling of a chunk (its flags).
    virtual uint32_t FaxChannelData(std::string& buf) = 0;
};

// Examines one piece the client sent; may rewrite it (its length changes with it). host and port receive
// the destination when RF_DESTINATION is set (port starts as the caller's value).
uint32_t DispatchFirstData(DispatchState& st, const DispatchEnv& env, DispatchActions& act, std::string& buf,
                           std::string& host, int& port);

// What a connection does right after the accept, by its row type.
struct GreetingPlan {
    std::string reply;         // bytes sent to the client at once
    bool bringLineUp = false;  // dial (or adopt) the internet line first
    bool connect = false;      // connect to connectHost:connectPort now
    std::string connectHost;
    int connectPort = 0;
    bool greetingSent = false;  // the server's own greeting must be swallowed
    bool ftpDataConnect = false;
};

struct GreetingEnv {
    std::string_view smtpServer;  // "SMTP server"
    std::string_view newsServer;  // "NEWS server"
    int listenPort = 0;           // the row's from_cli
};

// Also sets the state's telnet and first-input fields as the greeting requires.
GreetingPlan PlanGreeting(DispatchState& st, const GreetingEnv& env);

// " Tavlin-Share - Vasker\r\n"
inline constexpr std::string_view kTelnetBanner = " Tavlin-Share - Vasker\r\n";
// "220 %s FTP server ready.\r\n" with "Tavlin-Share - Vasker"
inline constexpr std::string_view kFtpGreeting = "220 Tavlin-Share - Vasker FTP server ready.\r\n";
inline constexpr std::string_view kPop3Greeting = "+OK\r\n";
inline constexpr std::string_view kPop3AuthRefusal = "-ERR\r\n";
inline constexpr std::string_view kConnectEstablished = "HTTP/1.0 200 OK \r\n\r\n";

}  // namespace kx
