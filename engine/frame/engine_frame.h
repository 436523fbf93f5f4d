// The main window of the engine: its two timers drive every schedule (idle hang-up, mail exchange,
// fax sending, modem hand-back, web cache housekeeping, fax database saving), and it takes the commands
// worker threads post to the user interface. The console's frame derives from it and adds the tray
// icon, tool bar and window.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/core/basic_main_window.h"

namespace kx {

class EngineDoc;
class ConsoleHooks;

class EngineFrame : public BasicMainWindow {
public:
    static constexpr uintptr_t kTimerSecond = 1;  // every 1000 ms
    static constexpr uintptr_t kTimerTen = 2;     // every 10000 ms
    static constexpr int kStatusPanes = 4;

    // Becomes the document's main window.
    EngineFrame(EngineDoc* doc, ConsoleHooks* hooks);
    ~EngineFrame() override;

    // Starts both timers and takes the dial-up line's drop reports. 0 (a bar failing is the console's).
    virtual int OnCreate();
    // Kills both timers and stops the drop reports.
    virtual void OnDestroy();

    LRESULT WindowProc(Message& msg) override;
    // WM_COMMAND ids of the engine (1103, 1104, 1126); 1 when handled.
    virtual int OnCommand(uint32_t id, Message& msg);
    // Every 300 s; empty here.
    virtual void OnPeriodicHook() {}
    // Every 60 s: the console adds its tray icon again (it reappears after the desktop restarts).
    virtual void OnTrayRefresh() {}

    void OnTimer(uintptr_t id);
    // Timer 1 steps, in order.
    void CheckSessionLimit();
    void RunMailSchedule();
    void FaxSendTick();
    void ModemHandBack();
    // Timer 2 steps, each on its own counter firing at its 30th tick.
    void TenSecondTick();
    // Restarts a sending pass that could not run (the full pass first).
    void RetryPendingFaxSend();

    EngineDoc* GetActiveDocument() const { return Doc; }
    // Text of status bar pane 0..3 (2: dial-up state, 3: time left on the line).
    std::string StatusPaneText(int pane) const;
    void SetStatusPaneText(int pane, const std::string& text);

    // Second counters (all start at 0).
    int TrayTick = 0;
    int ModemTick = 0;
    int FaxRetryTick = 0;
    int PeriodicTick = 0;
    int CacheTick = 0;
    int FaxSaveTick = 0;
    int FaxListTick = 0;
    int MailboxTick = 0;

protected:
    EngineDoc* Doc;
    ConsoleHooks* Hooks;

private:
    bool created_ = false;
    bool firstTick_ = true;
    // The one-minute cache refresh is asked once per idle period (the period is known by its end).
    int64_t refreshAskedFor_ = -1;
    mutable std::mutex paneMu_;
    std::string panes_[kStatusPanes];
};

}  // namespace kx
