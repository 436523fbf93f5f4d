// kestrix: starts the engine document on its home and runs the main thread's message loop until a stop
// signal, then stops every service in order.
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/instance_lock.h"
#include "app/program_services.h"
#include "app/stop_signals.h"
#include "engine/core/console_hooks.h"
#include "engine/core/engine_doc.h"
#include "engine/frame/engine_frame.h"
#include "engine/frame/engine_workers.h"
#include "platform/base/files.h"
#include "platform/base/home.h"
#include "platform/msg/messages.h"
#include "platform/net/async_socket.h"
#include "platform/registry/registry.h"

namespace kx {
namespace {

int Run(const CommandLine& cl) {
    // Before any thread starts, so every thread inherits the blocked stop signals.
    StopSignals signals;

    std::string home = ResolveHomeDir(cl.home);
    if (!CreateDirectories(home)) {
        std::fprintf(stderr, "kestrix: cannot create the home folder %s\n", home.c_str());
        return 1;
    }
    SetHomeDir(home);
    InstanceLock instance(HomeDir());
    if (!instance.Acquire()) {
        std::fprintf(stderr, "kestrix: another kestrix is already running on the home %s\n", HomeDir().c_str());
        return 1;
    }
    if (cl.bind && !SetDefaultBindAddress(*cl.bind)) {
        std::fprintf(stderr, "kestrix: --bind needs a dotted IPv4 address, not '%s'\n", cl.bind->c_str());
        return 2;
    }
    if (!Registry::Default().Open(HomePath("Kestrix.reg")))
        std::fprintf(stderr, "kestrix: cannot read %s; running on defaults, the file is left as it is\n",
                     HomePath("Kestrix.reg").c_str());

    std::shared_ptr<MsgQueue> mainQueue = MsgQueue::Current();
    if (!signals.Watch(mainQueue)) {
        std::fprintf(stderr, "kestrix: cannot watch the stop signals\n");
        return 1;
    }

    HeadlessConsoleHooks console;
    {
        std::unique_ptr<EngineDoc> doc = CreateProgramDocument();
        doc->SetConsoleHooks(&console);
        InstallProgramServices(*doc);
        // The tray frame: its timers drive every schedule.
        EngineFrame window(doc.get(), &console);
        window.OnCreate();
        doc->OnNewDocument();
        RunMessageLoop();
        // Sending passes, the fax database saver and the mail exchange use the document: they end first.
        JoinEngineWorkers(*doc, 30000);
        doc->OnCloseDocument();
    }
    return 0;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kx::CommandLine cl = kx::ParseCommandLine(args);
    if (cl.help) {
        std::fputs(kx::UsageText(), stdout);
        return 0;
    }
    if (!cl.error.empty()) {
        std::fprintf(stderr, "kestrix: %s\n%s", cl.error.c_str(), kx::UsageText());
        return 2;
    }
    return kx::Run(cl);
}
