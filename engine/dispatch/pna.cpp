/*
 * Reads and patches the binary records of the audio-stream protocol's opening exchange.
 * ParsePnaHeader takes the destination from the client's first packet and strips those records;
 * RewritePnaPorts and PnaServerReply then replace the data ports announced by client and server
 * with the ports that the callbacks' relay sockets return. Every 16-bit field is read and written
 * high byte first.
 */
#include "engine/dispatch/pna.h"

#include <algorithm>

namespace kx {

namespace {

uint32_t Be16(std::string_view buf, size_t at) { return uint32_t(uint8_t(buf[at])) << 8 | uint8_t(buf[at + 1]); }

void PutBe16(std::string& buf, size_t at, int value) {
    buf[at] = char((value >> 8) & 0xFF);
    buf[at + 1] = char(value & 0xFF);
}

}  // namespace

std::string PnaConnectNotice(uint8_t value) { return std::string("\x00\x02\x06", 3) + char(value); }

PnaParse ParsePnaHeader(std::string& buf, std::string& host, int& port, int& option) {
    std::string foundHost;
    int foundPort = 0;
    size_t at = 0;
    bool ended = false;
    while (at < buf.size()) {
        if (buf.size() - at < 3) return PnaParse::Malformed;
        uint32_t length = Be16(buf, at);
        // The length counts the type byte, so 0 is invalid and its L - 1 data bytes must fit: 00
        // 03 03 1F 90 is a type-3 record whose two data bytes give port 8080.
        if (length == 0 || length - 1 > buf.size() - at - 3) return PnaParse::Malformed;
        uint8_t type = uint8_t(buf[at + 2]);
        size_t data = at + 3;
        size_t dataLen = length - 1;
        at = data + dataLen;
        switch (type) {
        case 0:
            // A type-0 record that carries data does not end the header.
            if (dataLen == 0) ended = true;
            break;
        case 1:
            if (dataLen == 1 && uint8_t(buf[data]) != 1) return PnaParse::Refused;
            break;
        case 2:
            foundHost.assign(buf, data, std::min<size_t>(dataLen, 255));
            if (size_t nul = foundHost.find('\0'); nul != std::string::npos) foundHost.resize(nul);
            break;
        case 3:
            if (dataLen == 2) foundPort = int(Be16(buf, data));
            break;
        case 5:
            if (dataLen == 1) option = uint8_t(buf[data]);
            break;
        default:  // 4 and 6 are read and ignored; unknown types are skipped
            break;
        }
        if (ended) break;
    }
    if (foundHost.empty() || foundPort == 0) return PnaParse::NoTarget;
    host = std::move(foundHost);
    port = foundPort;
    // Only the records through the terminator are cut, and bytes behind it stay for relaying; on
    // any failure buf, host and port are untouched, though option may already be set.
    buf.erase(0, at);
    return PnaParse::Ok;
}

bool RewritePnaPorts(std::string& buf, const std::function<int(int)>& makeClientRelay,
                     const std::function<int()>& makeServerRelay) {
    size_t at = 5;
    while (at < buf.size()) {
        if (buf.size() - at < 4) return false;
        uint32_t type = Be16(buf, at);
        uint32_t length = Be16(buf, at + 2);
        size_t data = at + 4;
        // Type 0 ends the list before its length is checked; a list that just reaches the buffer
        // end also returns true, while rewrites already made stay in place when a later record
        // fails.
        if (type == 0) return true;
        if (length > buf.size() - data) return false;
        if (type == 1 && length >= 2) {
            int clientPort = int(Be16(buf, data));
            if (clientPort != 0) {
                int relay = makeClientRelay(clientPort);
                if (relay > 0) PutBe16(buf, data, relay);
            }
        } else if (type == 7 && length >= 2) {
            int relay = makeServerRelay();
            if (relay > 0) PutBe16(buf, data, relay);
        }
        at = data + length;
    }
    return true;
}

void PnaServerReply(std::string& chunk, int& phase, const std::function<int(int)>& relayPort) {
    if (phase == 0) return;
    size_t at = 0;
    if (phase == 1) {
        if (chunk.compare(0, 3, "PNA") != 0) {
            phase = 0;
            return;
        }
        phase = 2;
        // The first chunk's record sits 9 bytes in, behind "PNA"; later chunks are checked from
        // their start, and phase becomes 2 even when this chunk names no port.
        at = 9;
    }
    if (chunk.size() < at + 6 || chunk[at] != 'O' || Be16(chunk, at + 2) != 7) return;
    int serverPort = int(Be16(chunk, at + 4));
    if (serverPort == 0) return;
    int relay = relayPort(serverPort);
    // A relay port of 0 leaves phase at 2, so the next chunk is checked again.
    if (relay > 0) {
        PutBe16(chunk, at + 4, relay);
        phase = 0;
    }
}

}  // namespace kx
