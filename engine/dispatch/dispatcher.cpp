/*
 * Decides what to do with the first data a client sends on a relayed connection, by protocol row
 * type. Each handler may rewrite buf, set host and port to the destination, and return RF_ flags:
 * RF_DESTINATION when a target is known, RF_CONSUMED when the data was used up, RF_CLOSE with
 * rejectReason set. DispatchState carries per-connection progress between calls, DispatchEnv
 * supplies settings, and DispatchActions leads back to the socket layer. PlanGreeting runs first
 * and sets the state that DispatchFirstData reads for telnet, FTP data and audio streams.
 */
#include "engine/dispatch/dispatcher.h"

#include <algorithm>

#include "engine/core/settings.h"
#include "engine/dispatch/ftp_commands.h"
#include "engine/dispatch/http_request.h"
#include "engine/dispatch/pna.h"
#include "engine/dispatch/socks4.h"
#include "engine/dispatch/text_scan.h"

namespace kx {

namespace {

// Sets the reason and returns RF_CLOSE, so a handler rejects with a single return statement.
uint32_t Reject(DispatchState& st, std::string reason) {
    st.rejectReason = std::move(reason);
    return RF_CLOSE;
}

uint32_t DispatchHttp(DispatchState& st, std::string& buf, size_t methodLen, std::string& host, int& port) {
    // Proxy rows take the row's port; a SOCKS client already named its port.
    int targetPort = st.type < PROTO_SOCKS ? st.rowToSrv : port;
    std::string targetHost;
    // Only a rewritten absolute URI supplies a new host and port, and it marks the request as
    // rewritten.
    switch (RewriteAbsoluteUri(buf, methodLen, targetHost, targetPort)) {
    case UriRewrite::Rewritten:
        host = std::move(targetHost);
        port = targetPort;
        st.rewritten = true;
        return RF_DESTINATION;
    case UriRewrite::Malformed:
        return Reject(st, "malformed request line");
    case UriRewrite::NotAbsolute:
        break;
    }
    // A relative request names no host. A SOCKS client already gave its destination in the header,
    // so only SOCKS reports RF_DESTINATION here.
    return st.type == PROTO_SOCKS ? uint32_t(RF_DESTINATION) : 0u;
}

uint32_t DispatchTelnet(DispatchState& st, const DispatchEnv& env, DispatchActions& act, std::string& buf,
                        std::string& host, int& port) {
    // Telnet data is inspected only while the host prompt is active; after that it passes through
    // untouched.
    if (st.state != RS_TELNET_HOST_ENTRY) return 0;
    TelnetStep step = TelnetHostInput(st.telnet, buf, env.title);
    // Typed characters are always kept in the telnet state, never forwarded to a server.
    buf.clear();
    if (step.complete) {
        int targetPort = st.rowToSrv;
        std::string targetHost;
        if (ParseHostPort(st.telnet.host, targetHost, targetPort)) {
            st.state = RS_TELNET_HOST_CHOSEN;
            st.telnet.firstInput = true;
            host = std::move(targetHost);
            port = targetPort;
            if (!step.reply.empty()) act.ReplyToClient(step.reply);
            return RF_DESTINATION;
        }
        // Nothing usable was typed: ask again.
        st.telnet = TelnetEntry{};
        // After the reset the prompt is shown again, so the user can retype the host.
        step.reply += TelnetPrompt(env.title);
    }
    if (!step.reply.empty()) act.ReplyToClient(step.reply);
    return RF_CONSUMED;
}

uint32_t DispatchUserLine(DispatchState& st, const DispatchEnv& env, DispatchActions& act, std::string& buf,
                          std::string& host, int& port) {
    bool pop3 = st.type == PROTO_POP3;
    // Only an exact "AUTH\r\n" line is refused locally; the server is never contacted for it.
    if (pop3 && buf == "AUTH\r\n") {
        act.ReplyToClient(kPop3AuthRefusal);
        buf.clear();
        return RF_CONSUMED;
    }
    if (!StartsWithNoCase(buf, "USER ")) return 0;
    // For POP3 the target starts as the SMTP server setting, otherwise empty. SplitUserHost may
    // replace it from the user line, split at '#' for POP3 and '@' for FTP.
    std::string target = pop3 ? std::string(env.smtpServer) : std::string();
    SplitUserHost(buf, pop3 ? '#' : '@', target);
    host = std::move(target);
    port = st.rowToSrv;
    return RF_DESTINATION;
}

uint32_t DispatchFtp(DispatchState& st, const DispatchEnv& env, DispatchActions& act, std::string& buf,
                     std::string& host, int& port) {
    // With a server connection, the client's PORT line is replaced by one naming a local listener,
    // or by the failure line; returning 0 lets the rewritten buf go on.
    if (StartsWithNoCase(buf, "PORT ") && act.ServerExists()) {
        int dataPort = 0;
        if (!ParsePortCommand(buf, dataPort)) return Reject(st, "malformed PORT command");
        std::optional<ListenAddress> listener = act.OpenDataListener(dataPort, false);
        buf = listener ? FormatPortLine(listener->address, listener->port) : std::string(kPortFailedLine);
        return 0;
    }
    return DispatchUserLine(st, env, act, buf, host, port);
}

uint32_t DispatchSocks(DispatchState& st, const DispatchEnv& env, DispatchActions& act, std::string& buf,
                       std::string& host, int& port) {
    Socks4Header header;
    uint32_t flags = 0;
    bool removed = false;
    switch (ParseSocks4Header(buf, header)) {
    case Socks4Parse::Short:
        return Reject(st, "short SOCKS request");
    case Socks4Parse::Ok:
        host = header.addressText;
        port = header.port;
        st.defaultPort = header.port;
        // A CONNECT to the proxy's own address, to 0xFFFFFFFF or to port 0 is refused. A BIND
        // opens a listener but yields no destination.
        if (header.command == kSocks4Connect) {
            if (header.address == st.localAddress || header.address == 0xFFFFFFFFu || header.port == 0)
                return Reject(st, "SOCKS destination refused");
            flags = RF_DESTINATION;
            // The fixed header is removed here; the user id after it is removed below.
            buf.erase(0, kSocks4HeaderSize);
            removed = true;
        } else if (header.command == kSocks4Bind) {
            act.OpenDataListener(header.port, true);
        } else {
            return Reject(st, "unknown SOCKS command");
        }
        break;
    case Socks4Parse::NotSocks:
        break;
    }
    if (flags & RF_DESTINATION) {
        // The user id belongs to the request, never to the relayed data.
        size_t nul = buf.find('\0');
        buf.erase(0, nul == std::string::npos ? buf.size() : nul + 1);
    } else if (env.clientComment.empty() && buf.starts_with("SSL")) {
        buf.erase(0, std::min<size_t>(4, buf.size()));
        removed = true;
    }
    if (removed && !buf.empty() && (flags & RF_DESTINATION)) {
        // What followed the header in the same chunk: a proxy-form request may name its own host.
        if (size_t methodLen = HttpMethodLength(buf)) {
            std::string innerHost;
            int innerPort = port;
            uint32_t inner = DispatchHttp(st, buf, methodLen, innerHost, innerPort);
            if (inner & RF_CLOSE) return inner;
            if (!innerHost.empty()) {
                host = std::move(innerHost);
                port = innerPort;
            }
        }
    }
    return flags;
}

uint32_t DispatchConnect(DispatchState& st, DispatchActions& act, std::string& buf, std::string& host,
                         int& port) {
    if (!buf.starts_with("CONNECT ")) return 0;
    // For example, "CONNECT host:443 HTTP/1.1" gives host "host" and port 443; rfind keeps earlier
    // colons in the host, and a leading colon (empty host) is rejected.
    size_t start = 8;
    while (start < buf.size() && buf[start] == ' ') ++start;
    size_t end = buf.find_first_of(" \r\n", start);
    if (end == std::string::npos) end = buf.size();
    std::string_view target = std::string_view(buf).substr(start, end - start);
    size_t colon = target.rfind(':');
    int targetPort = 0;
    if (colon == std::string_view::npos || colon == 0 || !ParsePortNumber(target.substr(colon + 1), targetPort))
        return Reject(st, "malformed CONNECT request");
    host.assign(target.substr(0, colon));
    port = targetPort;
    buf.clear();
    // The client gets the established reply at once, and buf is emptied so the CONNECT line never
    // reaches the target.
    act.ReplyToClient(kConnectEstablished);
    return RF_DESTINATION;
}

uint32_t DispatchPna(DispatchState& st, DispatchActions& act, std::string& buf, std::string& host, int& port) {
    // Only the first chunk after the greeting is parsed; firstInput is cleared even when the
    // header turns out malformed.
    if (!st.firstInput) return 0;
    st.firstInput = false;
    int option = 0;
    std::string targetHost;
    int targetPort = 0;
    switch (ParsePnaHeader(buf, targetHost, targetPort, option)) {
    case PnaParse::Malformed:
        return Reject(st, "malformed audio stream header");
    case PnaParse::Refused:
        return Reject(st, "audio stream version refused");
    case PnaParse::NoTarget:
        return 0;
    case PnaParse::Ok:
        break;
    }
    host = std::move(targetHost);
    port = targetPort;
    // Port rewriting happens only for option 0 and a buf starting with "PNA"; relays for both
    // directions are opened through act.
    if (option == 0 && buf.starts_with("PNA")) {
        bool ok = RewritePnaPorts(
            buf, [&](int clientPort) { return act.OpenPnaClientRelay(clientPort); },
            [&] { return act.OpenPnaServerRelay(); });
        if (!ok) return Reject(st, "malformed audio stream ports");
    }
    return RF_DESTINATION;
}

}  // namespace

uint32_t DispatchFirstData(DispatchState& st, const DispatchEnv& env, DispatchActions& act, std::string& buf,
                           std::string& host, int& port) {
    // Cleared on every call, so a reason seen afterwards belongs to this chunk.
    st.rejectReason.clear();
    // Fax rows are handled before the HTTP test, so their data is never read as a request line.
    if (st.type == PROTO_FAX) return act.FaxChannelData(buf);
    // Any data starting with an HTTP method is treated as HTTP, whatever the row type, before the
    // type switch.
    if (size_t methodLen = HttpMethodLength(buf)) return DispatchHttp(st, buf, methodLen, host, port);
    switch (st.type) {
    case PROTO_TELNET:
        return DispatchTelnet(st, env, act, buf, host, port);
    case PROTO_FTP:
        return DispatchFtp(st, env, act, buf, host, port);
    case PROTO_POP3:
        return DispatchUserLine(st, env, act, buf, host, port);
    case PROTO_SOCKS:
        return DispatchSocks(st, env, act, buf, host, port);
    case PROTO_FTP_DATA:
        if (!st.firstInput) return 0;
        st.firstInput = false;
        // FTP data rows take the target PlanGreeting also used, cut to 255 characters, once only.
        host = st.dataTargetHost.substr(0, 255);
        port = st.dataTargetPort;
        return RF_DESTINATION;
    case PROTO_REAL_AUDIO:
        return DispatchPna(st, act, buf, host, port);
    case PROTO_HTTPS:
        return DispatchConnect(st, act, buf, host, port);
    default:
        return 0;
    }
}

// Builds the greeting and connect plan when a client is accepted, and sets up the per-type state
// that DispatchFirstData reads. SMTP and NNTP connect at once because those servers speak first.
// Types without a case get an empty plan.
GreetingPlan PlanGreeting(DispatchState& st, const GreetingEnv& env) {
    GreetingPlan plan;
    switch (st.type) {
    case PROTO_TELNET:
        plan.reply = kTelnetBanner;
        st.state = RS_TELNET_HOST_ENTRY;
        st.telnet = TelnetEntry{};
        break;
    case PROTO_POP3:
        plan.bringLineUp = true;
        plan.reply = kPop3Greeting;
        plan.greetingSent = true;
        break;
    case PROTO_FTP:
        plan.reply = kFtpGreeting;
        plan.greetingSent = true;
        break;
    case PROTO_SMTP:
    case PROTO_NNTP:
        plan.bringLineUp = true;
        plan.connect = true;
        plan.connectHost = st.type == PROTO_SMTP ? env.smtpServer : env.newsServer;
        plan.connectPort = st.rowToSrv;
        break;
    case PROTO_SOCKS:
        plan.reply = BuildSocks4Reply(uint16_t(env.listenPort), st.localAddress);
        break;
    case PROTO_FTP_DATA:
        st.firstInput = true;
        plan.connect = true;
        plan.ftpDataConnect = true;
        plan.connectHost = st.dataTargetHost;
        plan.connectPort = st.dataTargetPort;
        break;
    case PROTO_REAL_AUDIO:
        plan.reply = kPnaGreeting;
        st.firstInput = true;
        break;
    default:
        break;
    }
    return plan;
}

}  // namespace kx
