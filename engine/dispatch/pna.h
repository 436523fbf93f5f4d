// The audio-stream row's first packet (records naming the destination) and its port records.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kx {

// The greeting sent at accept and the notice sent when the outbound connect ended (value 0 ok, 1 failed).
inline constexpr std::string_view kPnaGreeting{"\x00\x02\x01\x01", 4};
std::string PnaConnectNotice(uint8_t value);

enum class PnaParse {
    Ok,         // host and port found; the parsed records were removed from the front
    Refused,    // a version record other than 1
    Malformed,  // a record runs past the chunk
    NoTarget,   // the records ended without a host or a port
};

// Records {16-bit length L counting the type byte (high byte first), type, L - 1 data bytes} until type 0
// or the end of the chunk.
PnaParse ParsePnaHeader(std::string& buf, std::string& host, int& port, int& option);

// From offset 5, records {16-bit type, 16-bit length} (network order) until type 0. Type 1 carries the
// client's data port: makeClientRelay(port) returns the relay's port to write over it (0 keeps it). Type 7:
// makeServerRelay() likewise. False when a record runs past the buffer.
bool RewritePnaPorts(std::string& buf, const std::function<int(int)>& makeClientRelay,
                     const std::function<int()>& makeServerRelay);

// The outbound side's view of the server's first replies: phase 1 at creation, 2 after the stream
// header, 0 done. When the reply names the server's data port (an 'O' record of value 7), relayPort(port)
// gives the port to write over it; a non-zero result ends the negotiation.
void PnaServerReply(std::string& chunk, int& phase, const std::function<int(int)>& relayPort);

}  // namespace kx
