// kestrix [--home DIR] [--bind ADDR] [--headless]
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct CommandLine {
    std::optional<std::string> home;
    std::optional<std::string> bind;
    bool headless = false;
    bool help = false;
    std::string error;  // non-empty: the arguments were not understood
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
const char* UsageText();

}  // namespace kx
