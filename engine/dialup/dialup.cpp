// The dial-up line: brought up on demand, adopted when another program made it, hung up when idle or
// on request, with every dial state shown in status pane 2.
#include "engine/dialup/dialup.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/address_utils.h"
#include "engine/core/console_hooks.h"
#include "engine/core/engine_doc.h"
#include "engine/core/engine_messages.h"
#include "engine/core/status_block.h"
#include "engine/dialup/dialup_texts.h"
#include "platform/base/clock.h"
#include "platform/msg/messages.h"
#include "platform/ras/process.h"

namespace kx {

// RasConnection is an atomic void*; the handle passes through uintptr_t both ways, so handle 0 and
// a null pointer both mean no connection.
HRASCONN CurrentRasConnection(const EngineDoc& doc) {
    return HRASCONN(reinterpret_cast<uintptr_t>(doc.RasConnection.load()));
}

void SetRasConnection(EngineDoc& doc, HRASCONN handle) {
    doc.RasConnection.store(reinterpret_cast<void*>(uintptr_t(handle)));
}

// The id is registered once, as a function-local static, and reused, so every poster and receiver
// agrees on it.
uint32_t RasDialEventMessage() {
    static const uint32_t id = RegisterWindowMessage(kRasDialEvent);
    return id;
}

// With a null window the sink is removed; otherwise window and message id are captured by value,
// so the sink holds nothing of the document.
void RouteLineDropsTo(HWND window) {
    if (!window) {
        GetRasService().SetLineEventSink(nullptr);
        return;
    }
    const uint32_t msg = RasDialEventMessage();
    GetRasService().SetLineEventSink([window, msg](HRASCONN handle, uint32_t state, uint32_t error) {
        // The dropped connection's handle travels as an owned record, so the receiver can tell
        // which connection went down.
        PostMessage(window, msg, state, LPARAM(error), std::make_unique<HRASCONN>(handle));
    });
}

// When no PPP address is known the result is "Provider: ''".
std::string ConnectedStateText(HRASCONN handle) {
    std::string text = "Provider: '";
    if (auto ip = GetRasService().GetPppIpAddress(handle)) text += AddressToString(*ip);
    return text + "'";
}

namespace {

// Dial progress goes to the main window as "RasDialEvent" (state, 0). The connected state names the new
// connection, which the document learns only after the dial returned.
RasDialNotifier NotifierFor(EngineDoc& doc, const HRASCONN* dialled) {
    // The notifier refers to doc and to the caller's dialled variable, so it may only run while
    // the Dial call it was given is still running.
    const uint32_t msg = RasDialEventMessage();
    return [&doc, msg, dialled](uint32_t state, uint32_t error) {
        HWND main = doc.MainWindow.load();
        if (!main) return;
        // At the connected state, dialled may still be 0; the message then carries no handle, and
        // ReportDialState falls back to the document's connection.
        if (state == RASCS_Connected && *dialled)
            PostMessage(main, msg, state, LPARAM(error), std::make_unique<HRASCONN>(*dialled));
        else
            PostMessage(main, msg, state, LPARAM(error));
    };
}

std::string ProviderEntry(const EngineSettings& s) {
    // strnlen stops at the array size, so an unterminated name yields at most that many
    // characters.
    return std::string(s.ProviderName, strnlen(s.ProviderName, sizeof s.ProviderName));
}

// "Retry call" attempts; 0 would mean 256 dials tying up the line for hours: it makes one.
int DialAttempts(uint8_t retryCall) { return retryCall == 0 ? 1 : retryCall; }

// Runs work; on a thread with a message queue the queue is served meanwhile (the interactive dial keeps
// the window alive, and a re-entered connect finds DialBusy set).
void RunServingMessages(const std::function<void()>& work) {
    // The worker sets done and then wakes the queue so that PumpUntil checks its predicate again;
    // the locals are captured by reference, so join must come before returning.
    std::shared_ptr<MsgQueue> queue = MsgQueue::Current();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done.store(true);
        queue->Wake();
    });
    queue->PumpUntil([&] { return done.load(); });
    worker.join();
}

}  // namespace

int EngineDoc::IsOnline() {
    // Reports 1 for a permanent line or any recorded connection, whether dialled here or adopted.
    return (Settings.Flags & FLAG_PERMANENT_LINE) != 0 || RasConnection.load() != nullptr ? 1 : 0;
}

// Returns 1 for a permanent line, while another dial is under way (DialBusy), or when a connection
// is recorded at the end; otherwise 0. An existing connection is adopted before dialling is
// considered.
int EngineDoc::ConnectInternet(int interactive, int noMailKick) {
    if (Settings.Flags & FLAG_PERMANENT_LINE) return 1;
    std::lock_guard<CriticalSection> modem(ModemLock);
    int result = 1;
    if (DialBusy.load() == 0) {
        DialBusy.store(1);
        RasService& ras = GetRasService();
        std::string entryName;
        // Up to 10 connections are listed; the first one is adopted, so a line brought up by
        // another program is used without dialling.
        std::vector<RasConnEntry> active = ras.EnumConnections(10);
        if (!active.empty()) {
            SetRasConnection(*this, active[0].handle);
            entryName = active[0].entryName;
        } else if (Settings.Flags & FLAG_DIAL_ON_DEMAND) {
            LogEvent(1, DialupText(TEXT_DIALLING));
            entryName = ProviderEntry(Settings);
            const int attempts = DialAttempts(Settings.RetryCall);
            HRASCONN dialled = 0;
            int error = 0;
            // An interactive dial reports only the final error once; a non-interactive dial
            // reports each failed attempt, and each report runs Disconnect and clears the
            // connection.
            if (interactive) {
                // One dial with the connect retries inside, one result reported.
                auto dial = [&] {
                    for (int i = 0; i < attempts; ++i)
                        if ((error = ras.Dial(entryName, &dialled, NotifierFor(*this, &dialled))) == 0) break;
                };
                if (MsgQueue::Current()->IsCurrent()) RunServingMessages(dial);
                else dial();
                ReportRasError(error);
            } else {
                for (int i = 0; i < attempts; ++i) {
                    error = ras.Dial(entryName, &dialled, NotifierFor(*this, &dialled));
                    ReportRasError(error);
                    if (error == 0) break;
                }
            }
            // The connections are listed again after dialling. The dialled handle wins when it is
            // among them; otherwise the first active connection is recorded.
            active = ras.EnumConnections(10);
            if (error == 0 && !active.empty()) {
                HRASCONN chosen = active[0].handle;
                for (const auto& c : active)
                    if (c.handle == dialled) chosen = dialled;
                SetRasConnection(*this, chosen);
                HWND main = MainWindow.load();
                if (!noMailKick && main) PostMessage(main, WM_COMMAND, CMD_MAIL_KICK, 0);
                // The satellite program's path is bounded by its array; an empty path starts
                // nothing, and a started or failed program is logged.
                const std::string program(Settings.PathAppSatellite,
                                          strnlen(Settings.PathAppSatellite, sizeof Settings.PathAppSatellite));
                if (!program.empty()) {
                    const SpawnOutcome started = SpawnProcess(SplitCommandLine(program), true);
                    LogEvent(1, SatelliteText(started.error ? TEXT_SATELLITE_FAILED : TEXT_SATELLITE_STARTED, program));
                }
            } else if (interactive && error) {
                LogEvent(1, DialupText(TEXT_LINE_CLOSED));
            }
        }
        // The status reads "Provider: '<entry>'", followed by the SMTP host's address unless
        // resolving returns 0xFFFFFFFF.
        if (RasConnection.load()) {
            std::string status = "Provider: '" + entryName + "'";
            const uint32_t self = ResolveHostAddress(SmtpHost);
            if (self != 0xFFFFFFFFu) status += " " + AddressToString(self);
            PostStatus(2, status.c_str());
            result = 1;
        } else {
            result = 0;
        }
        // DialBusy is cleared before the lock is released, so the next caller can dial.
        DialBusy.store(0);
    }
    // Called on every path past the permanent-line check; it arms only when a connection is
    // recorded and Timeout is nonzero.
    StartSessionTimer();
    return result;
}

// Returns 0 without dialling when there is no fax engine, when it is disabled, when it holds an
// external connection, or when the modem was not released; otherwise it returns ConnectInternet's
// result.
int EngineDoc::ConnectInternetFreeingFaxModem(int interactive, int noMailKick) {
    FaxServerEngine* fax = FaxEngine.get();
    if (!fax || !fax->IsEnabled() || fax->ExternalConnectionIsActive(nullptr)) return 0;
    int released = 0;
    const int freed = ReleaseFaxModemIfIdle(&released);
    if (!released || !freed) return 0;
    if (interactive) ShowMessage(DialupText(TEXT_MODEM_TAKEN_FROM_FAX), MB_OK | MB_ICONWARNING);
    return ConnectInternet(interactive, noMailKick);
}

// Dials a named entry without recording it in the document. It returns 1 with the handle in
// *handle on success, and 0 when a dial is busy, when any connection exists (*already set to 1),
// or when all attempts failed.
int EngineDoc::DialEntry(const char* entry, uint32_t* handle, int* already) {
    std::lock_guard<CriticalSection> modem(ModemLock);
    if (handle) *handle = 0;
    if (DialBusy.load() != 0) return 0;
    DialBusy.store(1);
    RasService& ras = GetRasService();
    int result = 0;
    if (ras.EnumConnections(10).empty()) {
        LogEvent(1, DialupText(TEXT_DIALLING));
        const int attempts = DialAttempts(Settings.RetryCall);
        HRASCONN dialled = 0;
        for (int i = 0; i < attempts; ++i) {
            result = ras.Dial(entry ? entry : "", &dialled, NotifierFor(*this, &dialled));
            ReportRasError(result);
            if (result == 0) break;
        }
        // Dial returns 0 on success, so the result becomes 1 only when a handle came back; a
        // success without a handle still returns 0.
        if (result == 0 && dialled) result = 1;
        if (handle) *handle = dialled;
    } else {
        if (already) *already = 1;
        result = 0;
    }
    DialBusy.store(0);
    return result;
}

// Cache connections are closed before the line is hung up. SessionArmed is cleared so the idle
// timer does not act on a closed line.
void EngineDoc::Disconnect(int showStatus) {
    if (!RasConnection.load()) return;
    std::lock_guard<CriticalSection> modem(ModemLock);
    if (Topics.CloseCacheConnections) Topics.CloseCacheConnections(*this);
    if (const HRASCONN h = CurrentRasConnection(*this)) GetRasService().HangUp(h);
    SetRasConnection(*this, 0);
    LogEvent(1, DialupText(TEXT_LINE_CLOSED));
    if (showStatus) PostStatus(2, DialupText(TEXT_OFF_LINE_STATUS).c_str());
    SessionArmed.store(0);
}

// Hangs up a handle the caller owns, such as one from DialEntry, and zeroes it; the document's
// connection and the status pane are untouched.
void EngineDoc::HangUp(uint32_t* handle) {
    if (!handle || !*handle) return;
    std::lock_guard<CriticalSection> modem(ModemLock);
    GetRasService().HangUp(*handle);
    *handle = 0;
    LogEvent(1, DialupText(TEXT_LINE_CLOSED));
}

void EngineDoc::StartSessionTimer() {
    // A permanent line is never hung up.
    if (Settings.Flags & FLAG_PERMANENT_LINE) return;
    if (!RasConnection.load() || Settings.Timeout == 0) return;
    // Timeout 5 puts SessionEnd 5 * 60 = 300 units of Time() ahead.
    SessionEnd.store(int64_t(Time()) + int64_t(Settings.Timeout) * 60);
    SessionArmed.store(1);
}

// Disconnect returns early when no connection is recorded, so the connection is cleared again
// after it in all cases.
void EngineDoc::ReportRasError(int code) {
    if (code == 0) return;
    LogEvent(1, DialupErrorText(TEXT_DIAL_ERROR, code, RasErrorText(code)));
    Disconnect(1);
    SetRasConnection(*this, 0);
}

// An error hangs the line up and leaves the pane to Disconnect; otherwise the state's text is
// logged and sent to pane 2, and a disconnected state clears the connection without hanging up.
void EngineDoc::ReportDialState(uint32_t state, uint32_t error, uint32_t handle) {
    if (error != 0) {
        LogEvent(1, DialupErrorText(TEXT_LINE_CLOSED, int(error), RasErrorText(int(error))));
        Disconnect(1);
        return;
    }
    std::string text;
    if (state == RASCS_Connected) {
        text = ConnectedStateText(handle ? handle : CurrentRasConnection(*this));
    } else {
        text = DialStateText(state);
        // The service reports the line is already gone, so only the record is cleared, with no
        // hang-up.
        if (state == RASCS_Disconnected) SetRasConnection(*this, 0);
    }
    if (!text.empty()) LogEvent(1, "Ras," + text);
    // Runs on the main window's thread: the pane changes now, in the order of the states.
    if (HWND main = MainWindow.load()) {
        auto block = std::make_unique<StatusBlock>();
        block->pane = 2;
        // Cut to the 259 characters the pane shows.
        block->text = text.substr(0, 259);
        SendMessage(main, WM_COMMAND, CMD_STATUS, 0, MakePayload(std::move(block)));
    }
}

void EngineDoc::PostStatus(int pane, const char* text) {
    HWND main = MainWindow.load();
    if (!main) return;
    auto block = std::make_unique<StatusBlock>();
    block->pane = pane;
    // A null text posts an empty pane text.
    block->text = std::string(text ? text : "").substr(0, 259);
    PostMessage(main, WM_COMMAND, CMD_STATUS, 0, std::move(block));
}

}  // namespace kx
