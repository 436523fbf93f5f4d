// USER lines that carry the destination host (FTP "user@host", POP3 "user#host") and FTP PORT lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// A line starting "USER " whose name holds separator: the line is cut before the last separator and ended
// with "\r\n" again; host = the text behind it up to the line end. False (nothing changed) when the line
// holds no separator or nothing follows it.
bool SplitUserHost(std::string& line, char separator, std::string& host);

// "PORT h1,h2,h3,h4,p1,p2" with six decimal numbers 0..255: the data port p1 * 256 + p2 (1..65535).
// False for anything else.
bool ParsePortCommand(std::string_view line, int& dataPort);

// "PORT %s,%d,%d\r\n" with the dots of address turned into commas and the port's high and low byte.
std::string FormatPortLine(std::string_view address, int port);

// The line sent when no data listener could be opened.
inline constexpr std::string_view kPortFailedLine = "PORT ASA\r\n";

}  // namespace kx
