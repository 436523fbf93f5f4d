// libFuzzer target: raw bytes of an SMTP connection through the line splitter into the SMTP dialogue.
// The first byte picks the session kind and the size of the reads. Checks: every reply is a whole
// line, the dialogue's state stays consistent, and the replies do not depend on how the bytes were cut
// into reads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/session/line_splitter.h"
#include "mail/session/reply_sink.h"
#include "mail/smtp/smtp_protocol.h"

namespace {

using namespace kx::mail;

class FuzzContext final : public SmtpContext {
public:
    const std::string& LocalHostName() override { return host_; }
    std::string LocalMailDomain() override { return "office.example"; }
    std::string OwnMailDomain() override { return "kestrix.lan"; }
    bool FindMailboxIdByAddress(const std::string& address, uint32_t& id) override {
        id = 1;
        return address.find("local") != std::string::npos;
    }
    QVMbxList* Store() override { return nullptr; }  // every store fails: the 451 path
    TraceLog* Trace() override { return nullptr; }
    void LogTraffic(const std::string&) override {}

private:
    std::string host_ = "gw.office.example";
};

std::string Run(std::string_view input, int type, size_t chunk, size_t maxPiece) {
    FuzzContext ctx;
    SmtpLimits limits;
    limits.maxMessageBytes = 4096;
    limits.maxRecipients = 8;
    SmtpProtocol smtp(ctx, type, 1, limits);
    LineSplitter split(maxPiece);
    StringReplySink sink;
    LinePiece piece;
    for (size_t i = 0; i < input.size() && !smtp.EndRequested(); i += chunk) {
        split.Feed(input.substr(i, chunk));
        while (!smtp.EndRequested() && split.Next(piece)) {
            smtp.OnPiece(piece, sink);
            const SmtpState& s = smtp.State();
            if (s.dataMode && !s.messageOpen) std::abort();
            if (s.messageOpen && !s.loggedIn) std::abort();
            if (s.forwardPaths.size() > limits.maxRecipients) std::abort();
            if (s.dataBytes > limits.maxMessageBytes) std::abort();
        }
    }
    return sink.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int type = (data[0] & 1) ? kSmtpSessionKnown : kSmtpSessionUnknown;
    size_t maxPiece = 8 + (data[0] >> 1) % 64;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string whole = Run(input, type, input.size() + 1, maxPiece);
    if (!whole.empty() && (whole.size() < 2 || whole.compare(whole.size() - 2, 2, "\r\n") != 0)) std::abort();
    for (size_t pos = 0; pos < whole.size();) {
        size_t end = whole.find("\r\n", pos);
        if (end == std::string::npos || end - pos < 3) std::abort();  // "NNN ..." lines only
        pos = end + 2;
    }
    if (Run(input, type, 1, maxPiece) != whole) std::abort();
    if (Run(input, type, 7, maxPiece) != whole) std::abort();
    return 0;
}
