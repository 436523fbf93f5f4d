#include "app/program_services.h"

#include <sys/stat.h>

#include "directory/pelmar_doc.h"
#include "engine/core/engine_doc.h"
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

    // The request relay, the datagram relay and the fax-client channel join here once the dial-up line
    // they call is built (AddRelayTopicHooks, AddDnsTopicHooks, AddFaxChannelRelayHooks).
}

}  // namespace kx
