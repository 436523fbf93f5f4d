// A document with its frame on the test thread, a fake clock, a scripted dial-up line and a fake fax
// engine: timers fire only when the test moves the clock, never by sleeping.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/console_hooks.h"
#include "engine/core/engine_doc.h"
#include "engine/core/fax_engine.h"
#include "engine/dialup/dialup.h"
#include "engine/frame/engine_frame.h"
#include "engine/frame/engine_workers.h"
#include "platform/base/clock.h"
#include "platform/msg/messages.h"
#include "platform/ras/scripted_ras.h"

namespace kx::test {

// A fax engine whose modem and activity the test sets.
class FakeFaxEngine : public FaxServerEngine {
public:
    // The flags are atomic because engine worker threads may read them while the test thread
    // writes them.
    std::atomic<int> enabled{1};
    std::atomic<int> connected{0};
    std::atomic<int> receivingIdle{1};
    std::atomic<int> portHeldElsewhere{0};
    std::atomic<int> connectResult{1};
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> saves{0};

    int IsEnabled() override { return enabled; }
    int IsConnectedFaxModem() override { return connected; }
    int IsFaxReceivingIdle() override { return receivingIdle; }
    // A connected fake modem always reports no outside use of the port; portHeldElsewhere matters
    // only while connected is 0.
    int ExternalConnectionIsActive(const char*) override { return connected ? 0 : int(portHeldElsewhere); }
    // Each attempt is counted. The modem becomes connected only when connectResult is nonzero, and
    // that value is returned as the outcome.
    int TryConnectFaxModem() override {
        ++connects;
        if (connectResult) connected = 1;
        return connectResult;
    }
    int TryDisconnectFaxModem() override {
        ++disconnects;
        connected = 0;
        return 1;
    }
    // Only calls with free == 0 are counted as saves.
    void SaveFaxDataBase(int free) override {
        if (free == 0) ++saves;
    }
    int WriteFileToDisk(const char*, int, fax_client_info*, int) override { return 1; }
    void FillTime(char* text) override { text[0] = 0; }
    void InitFaxNumberAttempt(fax_client_info*) override {}
    std::string WorkingFolder() const override { return "/nonexistent"; }
};

// What the worker seams were started with.
struct SeamLog {
    // mu guards both vectors. Mail() and Fax() return copies taken under the lock, so a test can
    // compare them while a worker may still be appending.
    std::mutex mu;
    std::vector<int> mailModes;
    std::vector<int> faxModes;
    std::vector<int> Mail() {
        std::lock_guard lk(mu);
        return mailModes;
    }
    std::vector<int> Fax() {
        std::lock_guard lk(mu);
        return faxModes;
    }
};
// Set in SetUp and cleared in TearDown; both fake thread functions dereference it, so they may
// only run between the two.
inline SeamLog* g_seams = nullptr;

// The exchange thread's bookkeeping: it clears the counters it used, as the real one does at its end.
inline unsigned FakeThreadServerPosta(EngineDoc* doc) {
    // The mode is recorded before anything is cleared. MailTimer[0] and [1] are reset only for a
    // nonzero mode, and MailTimer[2] is reset on every run.
    const int mode = doc->MailExchangeMode.load();
    {
        std::lock_guard lk(g_seams->mu);
        g_seams->mailModes.push_back(mode);
    }
    if (mode != 0) {
        doc->MailTimer[0].store(0);
        doc->MailTimer[1].store(0);
    }
    doc->MailTimer[2].store(0);
    return 0;
}

inline unsigned FakeThreadSendFax(EngineDoc* doc) {
    std::lock_guard lk(g_seams->mu);
    // Reads through doc->FaxEngine, so a fax-send worker needs InstallFax to have run first.
    g_seams->faxModes.push_back(doc->FaxEngine->FaxSendMode.load());
    return 0;
}

// Converts UTC calendar fields to wall time; the product with 1000 yields milliseconds, the unit
// the fixture's clock works in, where Seconds() advances by 1000 per second.
inline int64_t WallAt(int year, int month, int day, int hour, int minute, int second) {
    SYSTEMTIME st{};
    st.wYear = uint16_t(year);
    st.wMonth = uint16_t(month);
    st.wDay = uint16_t(day);
    st.wHour = uint16_t(hour);
    st.wMinute = uint16_t(minute);
    st.wSecond = uint16_t(second);
    return int64_t(FromSystemTimeUtc(st)) * 1000;
}

class TestFrame : public EngineFrame {
public:
    using EngineFrame::EngineFrame;
    // Counts the hooks so tests can see how often the frame called them.
    void OnPeriodicHook() override { ++periodic; }
    void OnTrayRefresh() override { ++trayRefreshes; }
    int periodic = 0;
    int trayRefreshes = 0;
};

class LineFixture : public ::testing::Test {
protected:
    // Wednesday 7 March 2001, 12:00:00 (tests run with TZ=UTC).
    LineFixture() : clock(WallAt(2001, 3, 7, 12, 0, 0)) {}

    // The clock, line service and seam log are installed before the document and frame are built,
    // so anything they read while being built sees the fakes. The frame gets a raw document
    // pointer, so the frame must go before the document.
    void SetUp() override {
        SetClock(&clock);
        SetRasService(&ras);
        g_seams = &seams;
        console.SetEchoToStderr(false);
        doc = std::make_unique<EngineDoc>();
        doc->SetConsoleHooks(&console);
        std::strcpy(doc->SmtpHost, "localhost");
        std::strcpy(doc->Settings.ProviderName, "Provider");
        doc->Settings.RetryCall = 1;
        doc->Mail.ThreadServerPosta = &FakeThreadServerPosta;
        doc->FaxSeam.ThreadSendFax = &FakeThreadSendFax;
        doc->Topics.RequestCacheRefresh = [this](EngineDoc&) { ++cacheRefreshes; };
        frame = std::make_unique<TestFrame>(doc.get(), &console);
    }

    // Workers are joined first so that none still touches the document or g_seams. Then the frame
    // goes before the document, and the globals are cleared last.
    void TearDown() override {
        JoinEngineWorkers(*doc, 10000);
        frame.reset();
        doc.reset();
        g_seams = nullptr;
        SetRasService(nullptr);
        SetClock(nullptr);
    }

    // The document takes ownership. The returned reference is valid only while doc->FaxEngine
    // still holds this engine.
    FakeFaxEngine& InstallFax() {
        auto fax = std::make_unique<FakeFaxEngine>();
        FakeFaxEngine& ref = *fax;
        doc->FaxEngine = std::move(fax);
        return ref;
    }

    // Serves what the main window has been sent, and the workers it started.
    void Pump() {
        // Serves ready messages, waits up to 10000 for workers, then serves again so that messages
        // posted by those workers are handled in the same step.
        MsgQueue::Current()->ProcessReady();
        JoinEngineWorkers(*doc, 10000);
        MsgQueue::Current()->ProcessReady();
    }
    // n seconds, one timer step each.
    void Seconds(int n) {
        // Advancing one second per step gives one timer tick per second; a single Advance of
        // several seconds gives one coalesced tick instead.
        for (int i = 0; i < n; ++i) {
            clock.Advance(1000);
            Pump();
        }
    }

    std::vector<std::string> LogLinesWith(const std::string& part) {
        // Pumps first so that lines from pending messages are included; a line matches if part
        // appears anywhere in it.
        Pump();
        std::vector<std::string> out;
        for (const auto& l : console.TrafficLines())
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }

    FakeClock clock;
    ScriptedRasService ras;
    HeadlessConsoleHooks console;
    SeamLog seams;
    std::atomic<int> cacheRefreshes{0};
    std::unique_ptr<EngineDoc> doc;
    std::unique_ptr<TestFrame> frame;
};

}  // namespace kx::test
