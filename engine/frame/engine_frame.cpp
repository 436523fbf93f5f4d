/*
 * Runs the engine's main-window clock. A one-second timer drives session expiry, the mail
 * schedule, fax sending passes and fax-modem hand-back. A ten-second timer drives cache
 * housekeeping, fax queue saves and deferred view refreshes. Each duty counts its own ticks,
 * either in the frame or in atomic counters on the document, so periods are counted in ticks. Pane
 * texts are kept under a mutex so other threads can read them, and dial-state messages go to the
 * document unless they report the drop of a link other than the current one.
 */
#include "engine/frame/engine_frame.h"

#include "engine/core/console_hooks.h"
#include "engine/core/engine_doc.h"
#include "engine/core/engine_messages.h"
#include "engine/core/status_block.h"
#include "engine/dialup/dialup.h"
#include "engine/frame/engine_workers.h"
#include "engine/frame/frame_texts.h"
#include "platform/base/clock.h"
#include "platform/msg/messages.h"

namespace kx {

EngineFrame::EngineFrame(EngineDoc* doc, ConsoleHooks* hooks) : BasicMainWindow(doc, hooks), Doc(doc), Hooks(hooks) {}

// Destruction runs the same teardown; created_ makes a second call do nothing.
EngineFrame::~EngineFrame() { OnDestroy(); }

int EngineFrame::OnCreate() {
    SetTimer(GetSafeHwnd(), kTimerSecond, 1000);
    SetTimer(GetSafeHwnd(), kTimerTen, 10000);
    RouteLineDropsTo(GetSafeHwnd());
    created_ = true;
    return 0;
}

void EngineFrame::OnDestroy() {
    if (!created_) return;
    created_ = false;
    KillTimer(GetSafeHwnd(), kTimerSecond);
    KillTimer(GetSafeHwnd(), kTimerTen);
    RouteLineDropsTo(nullptr);
}

std::string EngineFrame::StatusPaneText(int pane) const {
    // Out-of-range panes read as empty, and the setter ignores them the same way.
    if (pane < 0 || pane >= kStatusPanes) return {};
    std::lock_guard lk(paneMu_);
    return panes_[pane];
}

void EngineFrame::SetStatusPaneText(int pane, const std::string& text) {
    if (pane < 0 || pane >= kStatusPanes) return;
    {
        std::lock_guard lk(paneMu_);
        // The stored text and the hook both get at most 259 characters.
        panes_[pane] = text.substr(0, 259);
    }
    if (Hooks) Hooks->SetStatusText(pane, text.substr(0, 259));
}

LRESULT EngineFrame::WindowProc(Message& msg) {
    if (msg.message == WM_TIMER) {
        OnTimer(uintptr_t(msg.wParam));
        return 0;
    }
    if (msg.message == RasDialEventMessage()) {
        const uint32_t state = uint32_t(msg.wParam);
        // When the message carries no handle, no ownership check is made and the state is reported
        // with 0.
        const HRASCONN* named = msg.Get<HRASCONN>();
        // A drop report of a link that is no longer ours changes nothing.
        if (named && state == RASCS_Disconnected && *named != CurrentRasConnection(*Doc)) return 0;
        Doc->ReportDialState(state, uint32_t(msg.lParam), named ? *named : 0);
        return 0;
    }
    if (msg.message == WM_COMMAND) {
        const uint32_t id = uint32_t(msg.wParam & 0xFFFF);
        if (id == CMD_STATUS) {
            if (auto* block = msg.Get<StatusBlock>()) SetStatusPaneText(block->pane, block->text);
            return 0;
        }
        // Handled commands return 1; the rest fall through to the base window procedure.
        if (OnCommand(id, msg)) return 1;
    }
    return BasicMainWindow::WindowProc(msg);
}

int EngineFrame::OnCommand(uint32_t id, Message&) {
    switch (id) {
    case CMD_CONNECT:
        // A failed connect is retried once through ConnectInternetFreeingFaxModem with the same
        // arguments.
        if (!Doc->ConnectInternet(1, 0)) Doc->ConnectInternetFreeingFaxModem(1, 0);
        return 1;
    case CMD_DISCONNECT:
        Doc->Disconnect(1);
        return 1;
    case CMD_MAIL_KICK:
        Doc->StartMailExchange(1);
        // Resets the online mail counter, so the timed exchange counts its period from this manual
        // start.
        Doc->MailTimer[0].store(0);
        return 1;
    default:
        return 0;
    }
}

void EngineFrame::OnTimer(uintptr_t id) {
    if (id == kTimerSecond) {
        CheckSessionLimit();
        RunMailSchedule();
        if (Doc->FaxEngine && Doc->FaxEngine->IsEnabled()) FaxSendTick();
        ModemHandBack();
        if (++TrayTick >= 60) {
            OnTrayRefresh();
            TrayTick = 0;
        }
    } else if (id == kTimerTen) {
        TenSecondTick();
    }
}

void EngineFrame::CheckSessionLimit() {
    const bool armed = Doc->SessionArmed.load() != 0;
    int64_t remaining = 0;
    if (armed) {
        const int64_t end = Doc->SessionEnd.load();
        // With Timeout 5 the threshold is 240: the refresh is asked for once remaining is at most
        // 240, and refreshAskedFor_ limits it to once for each SessionEnd value.
        remaining = end - int64_t(Time());
        if (remaining <= 0) {
            Doc->SessionArmed.store(0);
            Doc->Disconnect(1);
            // An expired session hangs up, then starts any fax pass that was left pending.
            RetryPendingFaxSend();
        } else if (remaining <= int64_t(Doc->Settings.Timeout) * 60 - 60 && refreshAskedFor_ != end) {
            // Idle for a minute: the cache refresh pass may use the line. Asked once per idle period,
            // also when a late tick jumped over the exact second.
            refreshAskedFor_ = end;
            Doc->RequestCacheRefresh();
        }
    } else if (++FaxRetryTick >= 60) {
        RetryPendingFaxSend();
        FaxRetryTick = 0;
    }
    // The armed flag is read again, so an expiry in this same tick already shows as no limit.
    SetStatusPaneText(3, Doc->SessionArmed.load() ? RemainingTimeText(remaining) : NoTimeLimitText());
}

void EngineFrame::RunMailSchedule() {
    if (Doc->MailExchangeBusy.load()) return;
    const EngineSettings& s = Doc->Settings;
    // A period of 0 minutes never fires (it would start an exchange every second).
    if (Doc->IsOnline()) {
        // Each tick counts one second: timeout_att 15 fires at 900. The offline branch counts only
        // while abil is set.
        const int a = ++Doc->MailTimer[0];
        if (s.timeout_att != 0 && a >= int(s.timeout_att) * 60) {
            Doc->StartMailExchange(1);
            return;
        }
    } else if (s.abil) {
        const int b = ++Doc->MailTimer[1];
        if (s.timeout_conn != 0 && b >= int(s.timeout_conn) * 60) {
            Doc->StartMailExchange(2);
            return;
        }
    }
    // A timed exchange started this tick returns early and skips this counter.
    if (++Doc->MailTimer[2] >= 60) Doc->StartMailExchange(0);
}

void EngineFrame::FaxSendTick() {
    const EngineSettings& s = Doc->Settings;
    if (Doc->FaxSendBusy.load() || s.EnableSend == 0) return;
    // A full pass (argument 0) fires at TimeOutSend minutes, for example 600 ticks for 10, and
    // resets both counters. Otherwise FaxSendTimer[1] starts a pass with argument 1 every 67
    // ticks.
    const int full = ++Doc->FaxSendTimer[0];
    if (s.TimeOutSend != 0 && full >= int(s.TimeOutSend) * 60) {
        Doc->StartFaxSending(0);
        Doc->FaxSendTimer[0].store(0);
        Doc->FaxSendTimer[1].store(0);
    } else if (++Doc->FaxSendTimer[1] >= 67) {
        Doc->StartFaxSending(1);
        Doc->FaxSendTimer[1].store(0);
    }
}

void EngineFrame::ModemHandBack() {
    if (firstTick_) {
        firstTick_ = false;
        // The first tick only acquires the modem. After that, every 60 ticks a requested release
        // is tried, the request is cleared only when the release succeeds, and the modem is
        // acquired again.
        Doc->AcquireFaxModem();
        return;
    }
    if (++ModemTick >= 60) {
        if (Doc->ModemReleaseRequest.load() && Doc->ReleaseFaxModemIfIdle(nullptr)) Doc->ModemReleaseRequest.store(0);
        Doc->AcquireFaxModem();
        ModemTick = 0;
    }
}

void EngineFrame::RetryPendingFaxSend() {
    FaxServerEngine* fax = Doc->FaxEngine.get();
    if (!fax || !fax->IsEnabled() || Doc->FaxSendBusy.load() || Doc->Settings.EnableSend == 0) return;
    // A pending full pass wins and leaves the priority flag set for a later call; the priority
    // flag is taken only while both locks are held.
    std::lock_guard full(fax->QueuePassLock);
    if (fax->FaxSendPending[0].exchange(0)) {
        Doc->StartFaxSending(0);
        return;
    }
    std::lock_guard priority(fax->PriorityPassLock);
    if (fax->FaxSendPending[1].exchange(0)) Doc->StartFaxSending(1);
}

void EngineFrame::TenSecondTick() {
    if (++CacheTick >= 30) {
        CacheTick = 0;
        // 30 ten-second ticks make five minutes between housekeeping runs.
        if ((Doc->Settings.FlagsCache & 0x01) && Doc->Cache && Doc->Topics.CacheHousekeeping)
            Doc->Topics.CacheHousekeeping(*Doc);
    }
    if (++FaxSaveTick >= 30) {
        FaxSaveTick = 0;
        if (Doc->FaxEngine) {
            EngineDoc* doc = Doc;
            // The save runs on a worker, away from the window thread, and checks the engine
            // pointer again when it actually runs.
            StartEngineWorker(*Doc, [doc] {
                if (doc->FaxEngine) doc->FaxEngine->SaveFaxDataBase(0);
            });
        }
    }
    // A pending view refresh waits for the mail exchange and fires on the first tick after it.
    if (++MailboxTick >= 30 && !Doc->MailExchangeBusy.load() && Doc->MailboxViewDirty.load()) {
        MailboxTick = 0;
        Doc->MailboxViewDirty.store(0);
        if (Hooks) Hooks->RefreshMailboxView();
    }
    // Uses the same waiting rule as the mailbox view: the counter keeps growing past 30 and resets
    // only when a refresh fires.
    if (++FaxListTick >= 30 && !Doc->MailExchangeBusy.load() && Doc->FaxListDirty.load()) {
        FaxListTick = 0;
        Doc->FaxListDirty.store(0);
        if (Hooks) Hooks->RefreshFaxList();
    }
    // OnPeriodicHook runs every five minutes.
    if (++PeriodicTick >= 30) {
        PeriodicTick = 0;
        OnPeriodicHook();
    }
}

}  // namespace kx
