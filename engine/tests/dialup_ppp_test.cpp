// The document's dial-up line over the real pppd service, with a scripted stand-in for pppd: busy once,
// then a link on the loopback interface; hang-up ends it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

#include "engine/core/console_hooks.h"
#include "engine/core/engine_doc.h"
#include "engine/dialup/dialup.h"
#include "engine/frame/engine_frame.h"
#include "engine/tests/support/temp_home.h"
#include "platform/msg/msg_queue.h"
#include "platform/ras/ppp_service.h"

namespace kx::test {
namespace {

// The script appends its arguments to calls. While the busy file holds a count above zero it
// decrements the count and exits 8. Otherwise it writes its pid and the interface lo to
// run/ppp-<second argument>.pid, then execs sleep so that this pid stays alive until it is killed.
const char kStandIn[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
busy=$(cat "$dir/busy")
if [ "$busy" -gt 0 ]; then echo $((busy - 1)) > "$dir/busy"; exit 8; fi
printf '%s\nlo\n' $$ > "$dir/run/ppp-$2.pid"
exec sleep 600
)";

TEST(DialUpOverPppd, BusyThenConnectedThenHungUp) {
    TempHome home;
    mkdir(home.Path("peers").c_str(), 0755);
    mkdir(home.Path("run").c_str(), 0755);
    WriteFile(home.Path("peers/provider"), "/dev/ttyS0\n");
    // A busy count of 1 makes the first dial fail and the second succeed, well within RetryCall 3.
    WriteFile(home.Path("busy"), "1");
    WriteFile(home.Path("pppd"), kStandIn);
    chmod(home.Path("pppd").c_str(), 0755);
    PppConfig cfg;
    cfg.peersDir = home.Path("peers");
    cfg.runDir = home.Path("run");
    // {entry} becomes the entry name, which produces the exact argument lines expected in the
    // calls file.
    cfg.dialCommand = home.Path("pppd") + " call {entry} linkname {entry} nodetach";
    cfg.dialTimeoutMs = 20000;
    PppRasService ras(cfg);
    SetRasService(&ras);
    {
        HeadlessConsoleHooks console;
        console.SetEchoToStderr(false);
        EngineDoc doc;
        doc.SetConsoleHooks(&console);
        std::strcpy(doc.Settings.ProviderName, "provider");
        doc.Settings.Flags = FLAG_DIAL_ON_DEMAND;
        doc.Settings.RetryCall = 3;
        EngineFrame frame(&doc, &console);
        frame.OnCreate();

        // One ConnectInternet call makes both dials. The calls file then holds exactly two lines,
        // and the log shows error 676 for the busy attempt.
        EXPECT_EQ(doc.ConnectInternet(0, 1), 1);
        EXPECT_EQ(ReadFile(home.Path("calls")),
                  "call provider linkname provider nodetach\ncall provider linkname provider nodetach\n");
        MsgQueue::Current()->ProcessReady();
        EXPECT_EQ(frame.StatusPaneText(2).rfind("Provider: 'provider'", 0), 0u);
        std::string log;
        for (const auto& l : console.TrafficLines()) log += l + "\n";
        for (const char* text : {"Ras,Dialling the provider", "Ras,Dial-up error 676", "Ras,Opening comunication port...",
                                 "Ras,Projected...", "Ras,Provider: '127.0.0.1'"})
            EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;

        // The pid from the script's pid file names the process that Disconnect(1) must end before
        // it returns, as the next check shows.
        const pid_t pid = ppp::ReadPidFile(home.Path("run/ppp-provider.pid"))->pid;
        EXPECT_TRUE(ppp::ProcessAlive(pid));
        doc.Disconnect(1);
        EXPECT_FALSE(ppp::ProcessAlive(pid));
        EXPECT_EQ(doc.IsOnline(), 0);
    }
    // The service lives on this stack frame, so the global is cleared before the service goes out
    // of scope, after the inner block has destroyed doc and frame.
    SetRasService(nullptr);
}

}  // namespace
}  // namespace kx::test
