// The telnet gateway's host entry: the user types the host to reach, key by key or as one line.
#pragma once
#include <string>
#include <string_view>

namespace kx {

// The typed host is kept up to this many characters.
constexpr size_t kTelnetHostMax = 255;

struct TelnetEntry {
    bool firstInput = true;  // nothing typed yet
    std::string host;
};

struct TelnetStep {
    std::string reply;      // bytes for the client: the echo or the prompt
    bool complete = false;  // the host text is final
};

// One chunk typed in host entry. title fills the prompt "\r\n%s> ".
TelnetStep TelnetHostInput(TelnetEntry& entry, std::string_view chunk, std::string_view title);

// "\r\n%s> "
std::string TelnetPrompt(std::string_view title);

}  // namespace kx
