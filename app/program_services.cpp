#include "app/program_services.h"

#include <sys/stat.h>

#include "directory/pelmar_doc.h"
#include "engine/cache/cache_topic.h"
#include "engine/codec/codec_hooks.h"
#include "engine/core/engine_doc.h"
#include "engine/dialup/dialup_hooks.h"
#include "engine/dns/udp_row_relay.h"
#include "engine/faxclient/fax_channel.h"
#include "engine/localhttp/local_http_hooks.h"
#include "engine/relay/relay_service.h"
#include "mail/session/mail_servers.h"
#include "mail/store/mbx_store.h"
#include "platform/base/home.h"

namespace kx {

std::unique_ptr<EngineDoc> CreateProgramDocument() {
    struct stat st;
    if (stat(HomePath(CPelmarDoc::kDataFileName).c_str(), &st) == 0) return CreateDirectoryDocument();
    return std::make_unique<EngineDoc>();
}

void InstallProgramServices(EngineDoc& doc) {
    MailModuleTable mail;
    mail.MBXSServerInit = [] { return mail::MBXSServerInit() ? 1 : 0; };
    mail.MBXSServerTerminate = [] { mail::MBXSServerTerminate(); };
    mail::RegisterSmtpPop3Servers(mail);
    doc.SetMailModules(mail);

    // The dial-up line (with the serial probe and the registry security), the request relay with the
    // fax-client channel inside it, and the datagram relay.
    EngineTopicHooks topics;
    AddDialupTopicHooks(topics);
    AddRelayTopicHooks(topics);
    AddFaxChannelRelayHooks();
    AddDnsTopicHooks(topics);
    // The web cache the HTTP rows consult (with its refresh thread), the local web server and the
    // scrambling codec of the relay.
    AddCacheTopicHooks(topics);
    AddCacheRelayHooks();
    AddLocalHttpRelayHooks();
    AddCodecRelayHooks();
    doc.SetTopicHooks(std::move(topics));

    // Until the fax server library is in the program, the stand-in engine keeps the fax queue: jobs taken
    // from fax clients are in fax.db and come back after a restart.
    doc.SetFaxEngineSeam({[](EngineDoc* d) { return CreateBuiltinFaxEngine(d, true); }, nullptr});
}

}  // namespace kx
