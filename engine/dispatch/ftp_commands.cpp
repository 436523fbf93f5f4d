/*
 * Takes the destination host out of a USER line, reads the data port from a PORT command and
 * builds a PORT line naming another listener; each function works on one command line and keeps no
 * state.
 */
#include "engine/dispatch/ftp_commands.h"

#include "engine/dispatch/text_scan.h"

namespace kx {

bool SplitUserHost(std::string& line, char separator, std::string& host) {
    size_t lineEnd = line.find_first_of("\r\n");
    if (lineEnd == std::string::npos) lineEnd = line.size();
    // Searches back from the byte before the first CR or LF: "USER anna@host\r\n" gives host
    // "host" and leaves the line "USER anna\r\n"; anything after the line end goes with the erase.
    size_t at = line.rfind(separator, lineEnd == 0 ? 0 : lineEnd - 1);
    // A separator within the first five bytes, where "USER " stands, is not taken.
    if (at == std::string::npos || at < 5) return false;
    std::string name = line.substr(at + 1, lineEnd - at - 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name.empty()) return false;
    host = std::move(name);
    line.erase(at);
    line += "\r\n";
    return true;
}

bool ParsePortCommand(std::string_view line, int& dataPort) {
    if (!StartsWithNoCase(line, "PORT ")) return false;
    std::string_view args = line.substr(5);
    while (!args.empty() && args.front() == ' ') args.remove_prefix(1);
    while (!args.empty() && (args.back() == '\n' || args.back() == '\r' || args.back() == ' '))
        args.remove_suffix(1);
    int numbers[6];
    for (int i = 0; i < 6; ++i) {
        size_t comma = args.find(',');
        // This requires exactly five commas: each of the first five fields must end at one, and
        // the sixth must not.
        if ((i < 5) != (comma != std::string_view::npos)) return false;
        std::string_view field = args.substr(0, comma);
        if (!ParseBoundedDecimal(field, 0, 255, numbers[i])) return false;
        args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
    }
    // Only the last two fields make the port: "PORT 10,0,0,2,4,1" gives 4 * 256 + 1 = 1025.
    int port = numbers[4] * 256 + numbers[5];
    if (port == 0) return false;
    dataPort = port;
    return true;
}

std::string FormatPortLine(std::string_view address, int port) {
    std::string text = "PORT ";
    for (char c : address) text += c == '.' ? ',' : c;
    text += "," + std::to_string((port >> 8) & 0xFF) + "," + std::to_string(port & 0xFF) + "\r\n";
    return text;
}

}  // namespace kx
