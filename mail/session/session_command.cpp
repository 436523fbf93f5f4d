#include "mail/session/session_command.h"

#include "mail/util/text_util.h"
#include "platform/base/nocase.h"

namespace kx::mail {

void SplitCommand(const std::string& line, std::string& word, std::string& argument) {
    word.clear();
    argument.clear();
    const char* rest = NextToken(line.c_str(), word);
    for (char& c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (rest) argument = rest;
}

std::string CutAndTrim(std::string_view argument) {
    size_t crlf = argument.find("\r\n");
    if (crlf != std::string_view::npos) argument = argument.substr(0, crlf);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!argument.empty() && blank(argument.front())) argument.remove_prefix(1);
    while (!argument.empty() && blank(argument.back())) argument.remove_suffix(1);
    return std::string(argument);
}

bool IsLoggedCommand(std::string_view line, std::initializer_list<const char*> words) {
    if (line.empty()) return false;
    char first = line.front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (const char* w : words) {
        std::string_view word(w);
        if (line.size() >= word.size() && EqualsNoCase(line.substr(0, word.size()), word)) return true;
    }
    return false;
}

std::string FormatTrafficLine(std::string_view clientName, int port, std::string_view sign,
                              std::string_view hostName, std::string_view line) {
    std::string text = "Mail,";
    text.append(clientName);
    text += ",";
    text += std::to_string(port);
    text += ",";
    text.append(sign);
    text += ",";
    text.append(hostName);
    text += ",";
    text.append(line);
    size_t cr = text.find('\r');
    if (cr != std::string::npos) text.resize(cr);
    return text;
}

bool ParseMessageNumber(std::string_view text, uint32_t& value) {
    value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace kx::mail
