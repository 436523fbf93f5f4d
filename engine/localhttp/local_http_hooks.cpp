/*
 * Hooks the local web server into the relay. The relay calls ServeLocal with the request, which is
 * answered from "HTTPsrv" in the home folder, and a traffic line may then be logged.
 */
#include "engine/localhttp/local_http_hooks.h"

#include <string>

#include "engine/cache/client_sink.h"
#include "engine/core/engine_doc.h"
#include "engine/dispatch/route.h"
#include "engine/localhttp/local_http_server.h"
#include "engine/relay/relay_hooks.h"
#include "engine/relay/request_socket.h"
#include "platform/base/home.h"
#include "platform/base/record.h"

namespace kx {

namespace {

void ServeLocal(RequestSocket& client, std::string_view request) {
    ServeLocalFile(request, HomePath("\\HTTPsrv"), RequestSocketSink(client));
    // The traffic line: kind "Disk", this server's name as the host, the request's first line.
    std::optional<std::string> text = LogData(request);
    // Nothing is logged when LogData gives no text, or when the client's rights hold no bit of the
    // row's type.
    if (!text || (static_cast<uint32_t>(client.Client.rights) & client.RowType()) == 0) return;
    const ProtocolEntry row = client.RowEntry();
    std::string line = "Disk," + client.ClientName + "," + std::to_string(client.LocalPort) + "," +
                       std::string(FieldText(row.sign)) + ",Tavlin-Share," + *text;
    // A client found in the directory logs at level 1, any other at level 0.
    client.Doc->LogEvent(client.Client.found != 0 ? 1 : 0, line);
}

}  // namespace

void AddLocalHttpRelayHooks() {
    // The current table is copied and only serveLocal is changed, so hooks installed elsewhere
    // stay.
    RelayHooks hooks = GetRelayHooks();
    hooks.serveLocal = &ServeLocal;
    SetRelayHooks(std::move(hooks));
}

}  // namespace kx
