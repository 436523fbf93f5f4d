// What the SMTP and POP3 work threads do with a received line before their command table sees it: the
// command word and its argument text, the "cut and trimmed" argument, and the traffic-line filter.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kx::mail {

// The first token of the line, upper-cased (bytes 0x00-0x20 and 0x80-0xFF before it are skipped and
// end it; a token that begins with a double quote runs to the next double quote), and the rest of the
// line from its next non-blank byte. Binary bytes are harmless: a NUL ends the line here.
void SplitCommand(const std::string& line, std::string& word, std::string& argument);

// The argument cut at its first CR LF, then spaces, tabs, CRs and LFs removed at both ends.
std::string CutAndTrim(std::string_view argument);

// True when the line's first byte is a letter and the line begins, without case, with one of the words.
bool IsLoggedCommand(std::string_view line, std::initializer_list<const char*> words);

// The text of a traffic line: "Mail,<client>,<port>,<row sign>,<host>,<line>" cut at its first CR.
std::string FormatTrafficLine(std::string_view clientName, int port, std::string_view sign,
                              std::string_view hostName, std::string_view line);

// A decimal message number: leading digits after optional blanks; false when there is no digit or the
// value does not fit in 32 bits (an overflow never wraps into a valid number).
bool ParseMessageNumber(std::string_view text, uint32_t& value);

}  // namespace kx::mail
