// Where a protocol handler writes its replies. The session's implementation buffers the bytes and sends
// them when the buffer fills or the command is done; a test's implementation keeps them.
#pragma once
#include <string>
#include <string_view>

namespace kx::mail {

class ReplySink {
public:
    virtual ~ReplySink() = default;
    // False when the connection failed; the session then ends after the handler returns.
    virtual bool Send(std::string_view bytes) = 0;
};

// Keeps every reply in one string.
class StringReplySink final : public ReplySink {
public:
    bool Send(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string Take() {
        std::string out;
        out.swap(text);
        return out;
    }
    std::string text;
};

}  // namespace kx::mail
