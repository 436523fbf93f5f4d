/*
 * Turns what a telnet client sends during host entry into an echo for the client and an updated
 * TelnetEntry, and says when the host is final. Keystrokes are echoed and edited one at a time. A
 * longer chunk that starts with a letter or digit is taken as the whole line, and anything else is
 * echoed untouched.
 */
#include "engine/dispatch/telnet_prompt.h"

#include <algorithm>

#include "engine/dispatch/text_scan.h"

namespace kx {

namespace {

constexpr char kBackspace = 8;

bool IsKeystroke(std::string_view chunk) {
    if (chunk == "\r\n") return true;
    if (chunk.size() != 1) return false;
    char c = chunk[0];
    // A lone "\n" or any other single byte is not a keystroke.
    return IsAsciiAlnum(c) || c == '.' || c == ':' || c == '\r' || c == kBackspace;
}

}  // namespace

std::string TelnetPrompt(std::string_view title) { return "\r\n" + std::string(title) + "> "; }

TelnetStep TelnetHostInput(TelnetEntry& entry, std::string_view chunk, std::string_view title) {
    TelnetStep step;
    if (chunk.empty()) return step;
    if (IsKeystroke(chunk)) {
        bool enter = chunk[0] == '\r';
        // Once a backspace has emptied the host, the next key is handled like a first input again.
        if (entry.firstInput || entry.host.empty()) {
            // Enter on an empty entry asks again; a backspace has nothing to remove.
            if (enter) {
                step.reply = TelnetPrompt(title);
            } else if (chunk[0] != kBackspace) {
                entry.host.assign(1, chunk[0]);
                entry.firstInput = false;
                step.reply.assign(chunk);
            }
            return step;
        }
        step.reply.assign(chunk);
        if (enter)
            step.complete = true;
        else if (chunk[0] == kBackspace)
            entry.host.pop_back();
        else if (entry.host.size() < kTelnetHostMax)
            entry.host += chunk[0];
        return step;
    }
    if (IsAsciiAlnum(chunk[0])) {
        // A whole line at once (a client in line mode).
        size_t end = chunk.find_first_of("\r\n");
        // With no line end, find_first_of gives npos and the min caps the host at kTelnetHostMax
        // characters; no echo is sent for a whole line.
        entry.host.assign(chunk.substr(0, std::min(end, kTelnetHostMax)));
        entry.firstInput = false;
        step.complete = true;
        return step;
    }
    // Any other chunk, such as one starting with a control byte, is echoed unchanged and leaves
    // the host as it was.
    step.reply.assign(chunk);
    return step;
}

}  // namespace kx
