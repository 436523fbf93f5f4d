/*
 * Connects the dial-up layer to the document's topic hooks. It installs the first phone-book entry
 * as the provider lookup for settings defaults, and sets the hang-up, COM probe and
 * registry-securing hooks. The lookup affects only defaults applied after this call.
 */
#include "engine/dialup/dialup_hooks.h"

#include "engine/core/engine_doc.h"
#include "engine/core/settings_layout.h"
#include "engine/fax/fax_glue.h"
#include "platform/ras/ras.h"
#include "platform/registry/registry.h"
#include "platform/security/security.h"

namespace kx {

namespace {
std::string FirstPhonebookEntry() {
    const std::vector<std::string> entries = GetRasService().PhonebookEntries();
    // An empty phone book gives an empty provider name.
    return entries.empty() ? std::string() : entries.front();
}
}  // namespace

void AddDialupTopicHooks(EngineTopicHooks& hooks) {
    SetPhonebookFirstEntryLookup(&FirstPhonebookEntry);
    hooks.Disconnect = [](EngineDoc& doc, int showStatus) { doc.Disconnect(showStatus); };
    hooks.ProbeComPorts = [](EngineDoc& doc) { ProbeComPortNames(doc.ComPortNames); };
    hooks.SecureProductRegistryKeys = [](EngineDoc& doc) {
        const int status = SecureProductRegistryKeys(doc.GetRegistry().Path(), doc.UserIsAdministrator != 0);
        // A missing registry file is not logged; any other failing status is logged with its code.
        if (status != kSecurityOk && status != kSecurityFileNotFound)
            doc.LogEvent(0, "Sys,Registry,0,reg,,the registry file could not be made private to the administrator (error " +
                                std::to_string(status) + ")");
    };
}

}  // namespace kx
