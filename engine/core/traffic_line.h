// One event line for the console's traffic view: "%02d:%02d:%02d,<message>". The receiver owns it.
#pragma once
#include <string>

namespace kx {

struct TrafficLine {
    explicit TrafficLine(std::string t) : text(std::move(t)) {}
    virtual ~TrafficLine() = default;
    std::string text;
};

}  // namespace kx
