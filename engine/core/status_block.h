// A status bar text posted to the main window with CMD_STATUS; the receiver owns it.
#pragma once
#include <string>

namespace kx {

struct StatusBlock {
    int pane = 0;
    std::string text;  // at most 259 characters are shown
};

}  // namespace kx
