// Fuzz target for the protocol dispatcher: whatever a client or server sends goes through the stream
// framers, the dispatcher of every row type, the greeting filter and the header utilities, cut into
// receives at places the input chooses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/settings.h"
#include "engine/dispatch/dispatcher.h"
#include "engine/dispatch/ftp_commands.h"
#include "engine/dispatch/greeting_filter.h"
#include "engine/dispatch/http_headers.h"
#include "engine/dispatch/pna.h"
#include "engine/dispatch/route.h"
#include "engine/dispatch/stream_framer.h"

namespace {

using namespace kx;

// Stub actions for the dispatcher. ServerExists answers with the flag the selector sets, replies
// are only counted, the data listener and both PNA relays return fixed endpoints, and fax channel
// data is dropped and reported as consumed.
class NullActions final : public DispatchActions {
public:
    bool server = false;
    bool ServerExists() override { return server; }
    void ReplyToClient(std::string_view bytes) override { replied += bytes.size(); }
    std::optional<ListenAddress> OpenDataListener(int, bool) override { return ListenAddress{"10.1.2.3", 4242}; }
    int OpenPnaClientRelay(int) override { return 40000; }
    int OpenPnaServerRelay() override { return 40001; }
    uint32_t FaxChannelData(std::string& buf) override {
        buf.clear();
        return RF_CONSUMED;
    }
    size_t replied = 0;
};

// The selector byte picks one of these ten row types by taking it modulo the array length.
constexpr uint32_t kTypes[] = {PROTO_HTTP, PROTO_TELNET, PROTO_POP3,  PROTO_FTP,        PROTO_SMTP,
                               PROTO_SOCKS, PROTO_FTP_DATA, PROTO_REAL_AUDIO, PROTO_HTTPS, PROTO_GENERIC};

// Splits data into receives: each cut point is taken from the input's header bytes.
std::vector<std::string_view> Cut(std::string_view data, uint8_t a, uint8_t b) {
    // Both cuts are reduced modulo the remaining length plus one, so each stays within the data
    // and the three pieces always cover it in order. For example, with 10 bytes, a=25 and b=200,
    // first is 25 % 11 = 3 and second is 3 + 200 % 8 = 3, giving pieces of 3, 0 and 7 bytes.
    size_t first = data.empty() ? 0 : a % (data.size() + 1);
    size_t second = data.empty() ? 0 : first + b % (data.size() - first + 1);
    return {data.substr(0, first), data.substr(first, second - first), data.substr(second)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // The three header bytes are the selector and the two cut points; the rest is the traffic.
    if (size < 3) return 0;
    uint8_t selector = bytes[0];
    std::string_view data(reinterpret_cast<const char*>(bytes + 3), size - 3);
    std::vector<std::string_view> receives = Cut(data, bytes[1], bytes[2]);

    DispatchState st;
    // The whole selector goes into the modulo, so bits 0x40 (server present) and 0x80 (env
    // comment) also shift which type is chosen.
    st.type = kTypes[selector % (sizeof kTypes / sizeof kTypes[0])];
    st.rowToSrv = 8080;
    st.defaultPort = 8080;
    st.localAddress = 0x7F000001;
    st.dataTargetHost = "192.168.1.9";
    st.dataTargetPort = 2000;
    DispatchEnv env{"Test", "smtp.example", (selector & 0x80) ? "comment" : ""};
    NullActions act;
    act.server = (selector & 0x40) != 0;
    PlanGreeting(st, GreetingEnv{"smtp.example", "news.example", 1080});

    HttpRequestFramer http;
    LineFramer lines;
    GreetingFilter greeting(true);
    for (std::string_view r : receives) {
        std::vector<StreamPiece> pieces;
        // HTTP and HTTPS go through the request framer, FTP and POP3 through the line framer, and
        // every other type takes each receive as one whole head piece.
        bool ok = (st.type == PROTO_HTTP || st.type == PROTO_HTTPS) ? http.Feed(r, pieces)
                  : (st.type == PROTO_FTP || st.type == PROTO_POP3) ? lines.Feed(r, pieces)
                                                                     : (pieces.push_back({StreamPiece::Head, std::string(r)}), true);
        for (StreamPiece& p : pieces) {
            if (p.kind != StreamPiece::Head) continue;
            std::string buf = p.bytes;
            std::string host;
            int port = st.defaultPort;
            uint32_t flags = DispatchFirstData(st, env, act, buf, host, port);
            // Traps when a destination is reported without a usable port.
            if ((flags & RF_DESTINATION) && port < 0) __builtin_trap();
            DropConditionalHeaders(buf);
            (void)LogData(buf);
            LocalRoute route{"posta mail", "127.0.0.1", "gateway", 1080};
            (void)RouteFirstLine(flags, buf, host, port, route);
        }
        // Pieces the framer produced before refusing are still dispatched, but the reply half of
        // that receive and all later receives are skipped.
        if (!ok) break;
        // The same bytes as a server's greeting and replies.
        std::string reply(r);
        // The greeting filter is built once, outside the loop, so its state carries across
        // receives like a real server's reply stream.
        greeting.Filter(reply);
        int phase = 1;
        PnaServerReply(reply, phase, [](int p) { return p + 1; });
    }

    // The header utilities see the whole traffic uncut, independent of the framers.
    std::string whole(data);
    (void)HeaderInt(whole, "Content-Length:");
    (void)HeaderValue(whole, "Date:");
    (void)FindText(whole, "Date:", bytes[1]);
    // Edits go to a copy so the later parsers still read the unmodified text.
    std::string edited = whole;
    RemoveHeaderLine(edited, "Range:");
    InsertAfterFirstLine(edited, "X: y\r\n");
    int dataPort = 0;
    (void)ParsePortCommand(whole, dataPort);
    std::string user = whole;
    std::string host;
    SplitUserHost(user, '@', host);
    std::string pna = whole;
    int pnaPort = 0;
    int option = 0;
    (void)ParsePnaHeader(pna, host, pnaPort, option);
    (void)RewritePnaPorts(pna, [](int) { return 1; }, [] { return 2; });
    return 0;
}
