// The frame's own user-visible texts.
#pragma once
#include <cstdint>
#include <string>

namespace kx {

// Status pane 3: text 1105 with the time left before an idle line is hung up, or text 1129 when no
// limit runs.
std::string RemainingTimeText(int64_t seconds);
std::string NoTimeLimitText();

}  // namespace kx
