// The engine document: the one central object that owns the configuration, the listener threads, the fax
// engine, the fax queue and the event log. Every service reaches the rest of the system through it.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/core/client_info.h"
#include "engine/core/console_hooks.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/event_log.h"
#include "engine/core/fax_engine.h"
#include "engine/core/mail_modules.h"
#include "engine/core/settings.h"
#include "engine/fax/fax_client_info.h"
#include "platform/msg/message.h"
#include "platform/sync/critical_section.h"

namespace kx {

class ListenerThread;
class MsgWindow;
class WebAccelThread;
class WebCache;
class Registry;
struct SettingsRepair;

class EngineDoc {
public:
    EngineDoc();
    // Stops what is still running (dial-up, mail modules, cache refresh), then frees everything.
    virtual ~EngineDoc();
    EngineDoc(const EngineDoc&) = delete;
    EngineDoc& operator=(const EngineDoc&) = delete;

    // --- Seams, installed by the program before OnNewDocument.
    void SetRegistry(Registry* registry);  // default: Registry::Default()
    Registry& GetRegistry() const;
    void SetMailModules(const MailModuleTable& table) { Mail = table; }
    void SetFaxEngineSeam(FaxEngineSeam seam) { FaxSeam = std::move(seam); }
    void SetTopicHooks(EngineTopicHooks hooks) { Topics = std::move(hooks); }
    void SetConsoleHooks(ConsoleHooks* hooks) { Console = hooks; }
    ConsoleHooks* GetConsoleHooks() const { return Console; }

    // --- Client lookups (the directory overrides them).
    virtual MsgWindow* GetDetailPane();
    // Default: name = the dotted address, both rights words kAllRights, found 1; returns 1.
    virtual int LookupClientByAddress(uint32_t address, ClientInfo* out);
    virtual int LookupClientByAddressText(const char* text, ClientInfo* out);
    // 0 with the next account entry, -1 when none is left. Default: -1.
    virtual int FirstMailAccount(MailAccountEntry* entry, char* name);
    virtual int NextMailAccount(MailAccountEntry* entry, char* name);

    // --- Life cycle.
    // Clears the listener slots, probes the serial ports, starts the services, writes the log header.
    virtual bool OnNewDocument();
    void StartServices();
    // Fax engine gone, main window cleared, every listener stopped (and, here, waited for).
    virtual void OnCloseDocument();

    // (Re)starts row i's listener; null when the row is off or its listener could not start (reported).
    ListenerThread* StartListener(int i);
    // Tells row i's listener to quit and empties its slot.
    void StopListener(int i);
    bool IsListening(int i) const;

    // --- Settings.
    // mode 1 loads into record, mode 0 stores it. Loading the document's own record also updates the log
    // path and reports unusable registry values in the log.
    void ExchangeSettings(int mode, EngineSettings& record);
    void ExchangeSettings(int mode) { ExchangeSettings(mode, Settings); }

    // --- Event log.
    void LogEvent(int toUi, std::string_view message);
    void AppendLogLine(std::string_view text);
    void WriteLogHeader();
    void SetUiLogging(int on) { UiLogging.store(on != 0); }
    int GetUiLogging() const { return UiLogging.load() ? 1 : 0; }
    // A message box: its text also goes to the log. Answers what the console (or its default) says.
    int ShowMessage(const std::string& text, unsigned style, const std::string& caption = "Kestrix");

    // --- Fax queue (records are owned by the document; FaxQueue holds them in send order). The first four
    // take no lock: they run on the main thread for a sender that holds FaxQueueLock.
    fax_client_info* NewFaxJob();
    void DeleteFaxJob(fax_client_info* job);
    // The list "positions" are the records themselves.
    void UnlinkFaxJob(fax_client_info* job);
    void AppendFaxJob(fax_client_info* job);
    // Under FaxQueueLock: every given record still queued is freed and message is sent to the main
    // window with the record as its position; records no longer queued are skipped.
    void RemoveFaxJobs(const std::vector<fax_client_info*>& jobs, uint32_t message);
    size_t FaxQueueSize();

    // --- Misc.
    char* GetDisplayNameBuffer() { return Title; }
    const void* GetRelayKey() const { return RelayKey; }
    // Reads HTTPsrv\Advertising\Popup.html (at most 4096 bytes) into PopupHtml.
    void LoadPopup();
    // Rewrites HTTPsrv\index.html (else index.htm) replacing every oldText by newText; 1 when changed.
    int PrepareHttpServerIndex(const char* oldText, const char* newText);
    void ProbeComPorts();
    void RequestCacheRefresh();

    // --- Dial-up line (engine/dialup/dialup.cpp).
    int IsOnline();
    // Brings the line up when needed; non-zero when it is up (or nothing had to be done).
    int ConnectInternet(int interactive, int noMailKick = 0);
    // Dials after taking the modem from an idle fax engine; 0 when that is not possible.
    int ConnectInternetFreeingFaxModem(int interactive, int noMailKick = 0);
    // Dials a phone-book entry for the console: 1 with *handle set, else the last dial error, or 0 with
    // *already = 1 when a connection is up.
    int DialEntry(const char* entry, uint32_t* handle, int* already);
    void Disconnect(int showStatus);
    void HangUp(uint32_t* handle);
    // Re-arms the idle limit; called whenever data moves on the line.
    void StartSessionTimer();
    // handle: the connection a state belongs to when the report names it (0: the document's own).
    void ReportDialState(uint32_t state, uint32_t error, uint32_t handle = 0);
    void ReportRasError(int code);
    // Posts text for status bar pane (WM_COMMAND 1125) to the main window.
    void PostStatus(int pane, const char* text);

    // --- Fax queue glue (engine/fax/fax_glue.cpp) and the mail exchange start (engine/frame).
    // mode 0: full pass, only inside the fax window; mode 1: priority pass.
    void StartFaxSending(int mode);
    int AcquireFaxModem();
    int ReleaseFaxModemIfIdle(int* released = nullptr);
    // mode 0 one-minute check, 1 online, 2 scheduled dial (refused outside the mail window and days).
    void StartMailExchange(int mode);

    // --- Fields (read by the other topics of the engine, the mail system and the fax engine).
    std::unique_ptr<ListenerThread> ListenerThreads[kProtocolRows];
    std::atomic<int> DialBusy{0};
    std::atomic<bool> UiLogging{true};
    WebAccelThread* CacheRefreshThread = nullptr;  // owned by the cache topic (its hooks)
    int UserIsAdministrator = 0;
    std::atomic<void*> RasConnection{nullptr};
    std::atomic<HWND> MainWindow{nullptr};
    EngineSettings Settings{};
    const void* RelayKey = nullptr;
    WebCache* Cache = nullptr;  // owned by the cache topic (its hooks)
    char Title[256] = "Test";
    std::string PopupHtml;
    std::unique_ptr<FaxServerEngine> FaxEngine;
    std::list<fax_client_info*> FaxQueue;
    CriticalSection FaxQueueLock;
    std::atomic<int> FaxSendTimer[2] = {0, 0};
    std::atomic<int> FaxSendBusy{0};
    std::atomic<uint8_t> ModemReleaseRequest{0};
    CriticalSection ModemLock;
    std::atomic<int> MailTimer[3] = {0, 0, 0};
    std::atomic<int> MailExchangeBusy{0};
    char SmtpHost[50] = {};
    char ComPortNames[8][5] = {};
    std::atomic<uint8_t> FaxListDirty{0};
    std::atomic<uint8_t> MailboxViewDirty{0};
    void* FaxListView = nullptr;
    void* MailboxView = nullptr;
    std::atomic<int> MailExchangeMode{0};
    std::atomic<int64_t> SessionEnd{0};
    std::atomic<int> SessionArmed{0};
    std::atomic<uint8_t> LocalHttpEnabled{1};

    MailModuleTable Mail;
    FaxEngineSeam FaxSeam;
    EngineTopicHooks Topics;

private:
    void ReportSettingsRepairs(const std::vector<SettingsRepair>& repairs);
    void ReportRegistryFileProblems();
    void StopServices();
    void JoinRetiredListeners(bool all);

    ConsoleHooks* Console = nullptr;
    Registry* Reg = nullptr;
    LogFile Log;
    // Records allocated for the fax queue, so none outlives the document.
    std::unordered_set<fax_client_info*> FaxRecords;
    // Listener threads told to stop and not yet joined.
    std::vector<std::unique_ptr<ListenerThread>> RetiredListeners;
    bool ServicesStarted = false;
    bool RegistryProblemsReported = false;
    bool Closed = false;
};

}  // namespace kx
