/*
 * Builds the texts of status pane 3: the idle countdown as hours, minutes and seconds, or the
 * no-limit text.
 */
#include "engine/frame/frame_texts.h"

#include <cstdio>

namespace kx {

std::string RemainingTimeText(int64_t seconds) {
    // A negative count shows as 0; 3725 s gives "Hang-up in 01:02:05".
    if (seconds < 0) seconds = 0;
    char text[64];
    snprintf(text, sizeof text, "Hang-up in %02lld:%02lld:%02lld", (long long)(seconds / 3600),
             (long long)(seconds / 60 % 60), (long long)(seconds % 60));
    return text;
}

std::string NoTimeLimitText() { return "No idle limit"; }

}  // namespace kx
