// The relay greets POP3 and FTP clients itself, so the server's own greeting must not reach them: exactly
// the first reply is dropped (POP3: its "+OK" line; FTP: the 220 reply with its "220-" continuation lines),
// however the server's bytes are cut into chunks, and everything after it passes on.
#pragma once
#include <string>

namespace kx {

class GreetingFilter {
public:
    explicit GreetingFilter(bool active) : active_(active) {}
    // Removes greeting bytes from the front of chunk. Bytes of an undecided start are held back and
    // returned with the next chunk.
    void Filter(std::string& chunk);
    bool active() const { return active_; }

private:
    bool DropLine(std::string& data);  // drops through the next LF; false when none yet

    bool active_;
    bool started_ = false;   // the first line was recognised
    bool midLine_ = false;   // dropping the rest of a line
    bool lastLine_ = false;  // the line being dropped ends the greeting
    std::string held_;
    size_t dropped_ = 0;
};

}  // namespace kx
