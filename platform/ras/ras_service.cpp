#include "platform/ras/ppp_service.h"
#include "platform/ras/ras.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kx {

namespace {
std::atomic<RasService*> g_installed{nullptr};
std::once_flag g_defaultOnce;
RasService* g_default = nullptr;
}  // namespace

RasService& GetRasService() {
    if (RasService* s = g_installed.load()) return *s;
    // Built once and kept for the life of the process: links and their watcher live as long as it.
    std::call_once(g_defaultOnce, [] { g_default = new PppRasService(PppConfigFromEnvironment()); });
    return *g_default;
}

void SetRasService(RasService* service) { g_installed.store(service); }

}  // namespace kx
