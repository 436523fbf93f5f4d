#include "engine/dispatch/greeting_filter.h"

namespace kx {

namespace {
// A greeting longer than this is no greeting we know: what follows is passed on.
constexpr size_t kGreetingMax = 16384;
}  // namespace

bool GreetingFilter::DropLine(std::string& data) {
    size_t lf = data.find('\n');
    if (lf == std::string::npos) {
        dropped_ += data.size();
        data.clear();
        return false;
    }
    dropped_ += lf + 1;
    data.erase(0, lf + 1);
    return true;
}

void GreetingFilter::Filter(std::string& chunk) {
    if (!active_) return;
    std::string data = std::move(held_);
    held_.clear();
    data += chunk;
    chunk.clear();
    while (active_ && !data.empty()) {
        if (midLine_) {
            if (!DropLine(data)) break;
            midLine_ = false;
            if (lastLine_ || dropped_ > kGreetingMax) active_ = false;
            continue;
        }
        // At a line start: decide from its first bytes, holding them while they are undecided.
        if (data.size() < 4 && data.find('\n') == std::string::npos) {
            std::string_view have(data);
            bool couldBe = started_ ? std::string_view("220 ").starts_with(have)
                                    : std::string_view("+OK").starts_with(have.substr(0, 3)) ||
                                          std::string_view("220 ").starts_with(have) ||
                                          std::string_view("220-").starts_with(have);
            if (couldBe) {
                held_ = std::move(data);
                return;
            }
        }
        if (!started_) {
            started_ = true;
            if (data.compare(0, 3, "+OK") == 0 || data.compare(0, 4, "220 ") == 0) {
                lastLine_ = true;
            } else if (data.compare(0, 4, "220-") == 0) {
                lastLine_ = false;
            } else {
                active_ = false;  // not a greeting: the client must see it
                break;
            }
        } else {
            lastLine_ = data.compare(0, 4, "220 ") == 0;
        }
        midLine_ = true;
    }
    chunk = std::move(data);
}

}  // namespace kx
