/*
 * Central engine document that runs the service life cycle and owns the listener threads, event
 * log and fax queue. OnNewDocument loads settings, runs the installed topic and mail hooks,
 * creates the fax engine and starts one listener per protocol row. OnCloseDocument stops the
 * listeners, relays and fax engine. The destructor then calls StopServices to end the cache, the
 * dial-up line and the mail modules. A stopped listener moves to RetiredListeners until it is
 * joined. Log events go to the log file and, when asked, to the window or console. FaxRecords
 * tracks every queue record so that stale pointers are ignored and none leak.
 */
#include "engine/core/engine_doc.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/core/address_utils.h"
#include "engine/core/engine_messages.h"
#include "engine/core/engine_texts.h"
#include "engine/core/settings_exchange.h"
#include "engine/listen/listen_socket_thread.h"
#include "engine/listen/listen_socket_udp_thread.h"
#include "platform/base/errors.h"
#include "platform/base/home.h"
#include "platform/base/record.h"
#include "platform/msg/messages.h"
#include "platform/registry/registry.h"

namespace kx {

namespace {
// How long a restarted row waits for its old socket to close before it binds again.
constexpr uint32_t kOldListenerWaitMs = 5000;
}  // namespace

EngineDoc::EngineDoc() {
    UserIsAdministrator = geteuid() == 0 ? 1 : 0;
    // If gethostname fails the name is emptied, and the forced terminator covers a truncated name
    // that comes back without one.
    if (gethostname(SmtpHost, sizeof SmtpHost) != 0) SmtpHost[0] = '\0';
    SmtpHost[sizeof SmtpHost - 1] = '\0';
}

EngineDoc::~EngineDoc() {
    // Close runs first so listeners and the fax engine are gone before the cache and mail modules
    // end. The queue is emptied before its records are freed.
    if (!Closed) OnCloseDocument();
    StopServices();
    std::lock_guard<CriticalSection> g(FaxQueueLock);
    FaxQueue.clear();
    for (fax_client_info* job : FaxRecords) delete job;
    FaxRecords.clear();
}

void EngineDoc::SetRegistry(Registry* registry) { Reg = registry; }

// Without an installed registry, every settings exchange uses Registry::Default().
Registry& EngineDoc::GetRegistry() const { return Reg ? *Reg : Registry::Default(); }

// --- Client lookups -----------------------------------------------------------------------------------

MsgWindow* EngineDoc::GetDetailPane() { return nullptr; }

namespace {
void FillAllRights(ClientInfo* out, const std::string& name) {
    SetFieldText(out->name, name);
    out->rights = static_cast<int32_t>(kAllRights);
    out->extraRights = static_cast<int32_t>(kAllRights);
    out->found = 1;
}
}  // namespace

// This default does not consult any directory: every address resolves to a found client with all
// rights, and a null out is allowed.
int EngineDoc::LookupClientByAddress(uint32_t address, ClientInfo* out) {
    if (out) FillAllRights(out, AddressToString(address));
    return 1;
}

int EngineDoc::LookupClientByAddressText(const char* text, ClientInfo* out) {
    if (out) FillAllRights(out, text ? text : "");
    return 1;
}

int EngineDoc::FirstMailAccount(MailAccountEntry*, char*) { return -1; }

int EngineDoc::NextMailAccount(MailAccountEntry*, char*) { return -1; }

// --- Life cycle ---------------------------------------------------------------------------------------

bool EngineDoc::OnNewDocument() {
    // Empty slots make StartServices start each row fresh instead of taking the restart path in
    // StartListener.
    for (int i = 0; i < kProtocolRows; ++i) ListenerThreads[i].reset();
    ProbeComPorts();
    StartServices();
    WriteLogHeader();
    return true;
}

void EngineDoc::StartServices() {
    // Settings load first because the listeners and the log path read them.
    ExchangeSettings(1, Settings);
    if (Topics.SecureProductRegistryKeys) Topics.SecureProductRegistryKeys(*this);
    if (Topics.CreateCache) Topics.CreateCache(*this);
    FaxEngine = FaxSeam.Create ? FaxSeam.Create(this) : CreateBuiltinFaxEngine(this);
    LoadPopup();
    if (Mail.MBXSServerInit) Mail.MBXSServerInit();
    if (Mail.SMTPServerInit) Mail.SMTPServerInit();
    if (Mail.POP3ServerInit) Mail.POP3ServerInit();
    if (Mail.IMAPServerInit) Mail.IMAPServerInit();
    if (Mail.SMTPRequesterInit) Mail.SMTPRequesterInit(this);
    if (Mail.POP3RequesterInit) Mail.POP3RequesterInit(this);
    // The flag is set only after the mail modules are initialized, so StopServices terminates them
    // even if listeners then fail.
    ServicesStarted = true;
    for (int i = 0; i < kProtocolRows; ++i) StartListener(i);
    if (Topics.StartCacheRefresh) Topics.StartCacheRefresh(*this);
}

void EngineDoc::OnCloseDocument() {
    // The guard makes closing idempotent; the destructor also relies on the flag.
    if (Closed) return;
    Closed = true;
    for (int i = 0; i < kProtocolRows; ++i) StopListener(i);
    // Listener threads use the document and its settings: they end before anything they use goes.
    JoinRetiredListeners(true);
    // Relay pairs take the modem back from the fax engine when they dial: no pair runs once it is gone.
    if (Topics.StopRelays) Topics.StopRelays(*this);
    FaxEngine.reset();
    // With no main window, LogEvent and RemoveFaxJobs stop posting to it.
    MainWindow.store(nullptr);
}

void EngineDoc::StopServices() {
    // StopServices runs at most once per start.
    if (!ServicesStarted) return;
    ServicesStarted = false;
    if (Topics.Disconnect) Topics.Disconnect(*this, 0);
    // The refresh thread and the relay pairs use the cache: they stop before it is deleted.
    if (Topics.StopCacheRefresh) Topics.StopCacheRefresh(*this);
    if (Topics.StopRelays) Topics.StopRelays(*this);
    if (Topics.DeleteCache) Topics.DeleteCache(*this);
    MainWindow.store(nullptr);
    // Requesters end before the servers, and the MBXS server, initialized first, terminates last.
    if (Mail.POP3RequesterTerminate) Mail.POP3RequesterTerminate();
    if (Mail.SMTPRequesterTerminate) Mail.SMTPRequesterTerminate();
    if (Mail.SMTPServerTerminate) Mail.SMTPServerTerminate();
    if (Mail.POP3ServerTerminate) Mail.POP3ServerTerminate();
    if (Mail.IMAPServerTerminate) Mail.IMAPServerTerminate();
    if (Mail.MBXSServerTerminate) Mail.MBXSServerTerminate();
}

// --- Listeners ----------------------------------------------------------------------------------------

ListenerThread* EngineDoc::StartListener(int i) {
    if (i < 0 || i >= kProtocolRows) return nullptr;
    // In the restart path, old stays valid after StopListener because the thread is moved into
    // RetiredListeners, not destroyed.
    if (ListenerThreads[i]) {
        ListenerThread* old = ListenerThreads[i].get();
        StopListener(i);
        // Binding the same port again races the old socket's close: wait for it (bounded).
        old->SocketGone.Wait(kOldListenerWaitMs);
        // Only retired threads whose socket is gone are joined here; a slow one stays in the list
        // for the final join at close.
        JoinRetiredListeners(false);
    }
    const ProtocolEntry& row = Settings.ProtocolTable[i];
    // A row whose from_cli is zero leaves the slot empty and returns null.
    if (row.from_cli == 0) return nullptr;

    std::unique_ptr<ListenerThread> thread;
    if (IsTcpRow(row.type)) {
        thread = std::make_unique<ListenSocketThread>();
    } else {
        thread = std::make_unique<ListenSocketUDPThread>();
    }
    if (!thread->CreateThread()) {
        ShowMessage(EngineTextFormat(TEXT_THREAD_FAILED), MB_OK | MB_ICONSTOP);
        return nullptr;
    }
    auto block = std::make_unique<ListenStartBlock>();
    block->doc = this;
    block->settings = &Settings;
    block->type = RowProtocol(row.type);
    block->row = i;
    block->thread = thread.get();
    // The start block travels to the thread as the message payload; it carries the row index and
    // the settings pointer the listener reads.
    thread->PostThreadMessage(TM_START, 0, 0, MakePayload(std::move(block)));
    // This wait has no timeout: it returns once the thread has set StartResult.
    thread->Ready.Wait();
    ListenerThread* result = thread.get();
    // The thread enters the slot before its result is checked, so on failure StopListener can
    // retire it and a later join ends it.
    ListenerThreads[i] = std::move(thread);
    if (!result->StartResult.load()) {
        int error = result->StartError.load();
        StopListener(i);
        // Example: with from_cli 80 already bound elsewhere, the message is the port-in-use text
        // formatted with 80.
        ShowMessage(FormatPortText(error == WSAEADDRINUSE ? TEXT_PORT_IN_USE : TEXT_LISTEN_FAILED, row.from_cli),
                    MB_OK | MB_ICONSTOP);
        return nullptr;
    }
    return result;
}

void EngineDoc::StopListener(int i) {
    if (i < 0 || i >= kProtocolRows || !ListenerThreads[i]) return;
    // TM_STOP only asks the thread to quit; it is joined later by JoinRetiredListeners.
    ListenerThreads[i]->PostThreadMessage(TM_STOP);
    RetiredListeners.push_back(std::move(ListenerThreads[i]));
}

bool EngineDoc::IsListening(int i) const { return i >= 0 && i < kProtocolRows && ListenerThreads[i] != nullptr; }

void EngineDoc::JoinRetiredListeners(bool all) {
    // A stopped listener ends right after its socket is gone; one still busy is left for later.
    auto it = RetiredListeners.begin();
    while (it != RetiredListeners.end()) {
        // With all set, every retired thread is joined, which blocks until each one ends.
        if (all || (*it)->SocketGone.IsSet()) {
            (*it)->Join();
            it = RetiredListeners.erase(it);
        } else {
            ++it;
        }
    }
}

// --- Settings -----------------------------------------------------------------------------------------

void EngineDoc::ExchangeSettings(int mode, EngineSettings& record) {
    std::vector<SettingsRepair> repairs;
    kx::ExchangeSettings(mode, record, GetRegistry(), &repairs);
    // Only the document's own record updates the log path; registry file problems are reported on
    // load only.
    if (&record == &Settings) {
        Log.SetPath(std::string(FieldText(Settings.PathLogFile)));
        if (mode == 1) ReportRegistryFileProblems();
    }
    ReportSettingsRepairs(repairs);
}

void EngineDoc::ReportSettingsRepairs(const std::vector<SettingsRepair>& repairs) {
    for (const SettingsRepair& r : repairs)
        LogEvent(0, "Sys,Registry,0,reg," + r.key + "\\" + r.name + "," + r.reason + "; the default is used");
}

void EngineDoc::ReportRegistryFileProblems() {
    // Lines of a hand-edited file that did not load are reported once.
    if (RegistryProblemsReported) return;
    // The flag is set before the loop, so problems are logged once per document even across later
    // reloads.
    RegistryProblemsReported = true;
    for (const RegLoadProblem& p : GetRegistry().LoadProblems())
        LogEvent(0, "Sys,Registry,0,reg,," + p.ToString());
}

// --- Event log ----------------------------------------------------------------------------------------

void EngineDoc::LogEvent(int toUi, std::string_view message) {
    // One timestamp serves both the UI line and the file line.
    SYSTEMTIME now = GetLocalTime();
    std::string text = FormatTrafficText(now, message);
    HWND main = MainWindow.load();
    // A UI copy needs toUi and UI logging on. Posting to the main window comes first; the console
    // is called directly only when it allows any thread; otherwise the UI copy is dropped. The
    // file line is always written.
    if (toUi && UiLogging.load()) {
        if (main) {
            PostMessage(main, WM_COMMAND, CMD_TRAFFIC_LINE, 0, std::make_unique<TrafficLine>(text));
        } else if (Console && Console->CallableFromAnyThread()) {
            Console->AddTrafficLine(std::make_unique<TrafficLine>(text));
        }
    }
    AppendLogLine(FormatLogFileLine(now, text));
}

void EngineDoc::AppendLogLine(std::string_view text) { Log.AppendLogLine(text); }

void EngineDoc::WriteLogHeader() {
    SYSTEMTIME now = GetLocalTime();
    AppendLogLine(FormatLogHeaderTitle(FieldText(Title), now));
    AppendLogLine(LogHeaderRule());
}

int EngineDoc::ShowMessage(const std::string& text, unsigned style, const std::string& caption) {
    // The box text is logged with toUi 0, so it reaches the file but not the traffic view.
    LogEvent(0, text);
    if (Console) return Console->MessageBox(text, caption, style);
    std::fprintf(stderr, "kestrix: %s\n", text.c_str());
    return DefaultMessageBoxAnswer(style);
}

// --- Fax queue ----------------------------------------------------------------------------------------

// These four run on the main thread as handlers of the fax queue messages, whose sender already holds
// FaxQueueLock: they take no lock themselves.
fax_client_info* EngineDoc::NewFaxJob() {
    // The record is zero-initialized, registered as owned, and queued at the tail.
    auto* job = new fax_client_info{};
    FaxRecords.insert(job);
    FaxQueue.push_back(job);
    return job;
}

void EngineDoc::DeleteFaxJob(fax_client_info* job) {
    // A pointer the document does not own, or has already freed, is ignored, so a second delete
    // does nothing.
    if (!FaxRecords.erase(job)) return;
    FaxQueue.remove(job);
    delete job;
}

void EngineDoc::UnlinkFaxJob(fax_client_info* job) {
    // Unlinking removes only the first occurrence; the record stays owned and can be appended
    // again.
    auto it = std::find(FaxQueue.begin(), FaxQueue.end(), job);
    if (it != FaxQueue.end()) FaxQueue.erase(it);
}

void EngineDoc::AppendFaxJob(fax_client_info* job) {
    // Only records the document still owns go back into the queue.
    if (FaxRecords.count(job)) FaxQueue.push_back(job);
}

void EngineDoc::RemoveFaxJobs(const std::vector<fax_client_info*>& jobs, uint32_t message) {
    std::lock_guard<CriticalSection> g(FaxQueueLock);
    for (fax_client_info* job : jobs) {
        if (std::find(FaxQueue.begin(), FaxQueue.end(), job) == FaxQueue.end()) continue;
        // The receiver unlinks the position; the record is freed after it, so the position it gets is
        // still a live record.
        HWND main = MainWindow.load();
        // Without a main window the record is freed with no notification.
        if (main) SendMessage(main, message, reinterpret_cast<WPARAM>(job), 0);
        DeleteFaxJob(job);
    }
}

size_t EngineDoc::FaxQueueSize() {
    std::lock_guard<CriticalSection> g(FaxQueueLock);
    return FaxQueue.size();
}

// --- Misc ---------------------------------------------------------------------------------------------

void EngineDoc::LoadPopup() {
    PopupHtml.clear();
    // The path is resolved by HomePath; a missing file leaves PopupHtml empty because it was
    // cleared first.
    std::ifstream in(HomePath("\\HTTPsrv\\Advertising\\Popup.html"), std::ios::binary);
    if (!in) return;
    char buf[4096];
    in.read(buf, sizeof buf);
    // gcount is the number of bytes actually read, so a short file gives a short string and a
    // longer one is cut at 4096 bytes.
    PopupHtml.assign(buf, static_cast<size_t>(in.gcount()));
}

int EngineDoc::PrepareHttpServerIndex(const char* oldText, const char* newText) {
    std::string path = HomePath("\\HTTPsrv\\index.html");
    std::ifstream in(path, std::ios::binary);
    // index.html is tried first, then index.htm; if neither opens, the result is 0.
    if (!in) {
        path = HomePath("\\HTTPsrv\\index.htm");
        in.open(path, std::ios::binary);
        if (!in) return 0;
    }
    // Null texts become empty, and an empty oldText replaces nothing, so the file is left
    // untouched and the result is 0.
    std::string from = oldText ? oldText : "", to = newText ? newText : "";
    std::string tmp = path + ".tmp";
    bool changed = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return 0;
        // Whole lines, so a match is never split across two reads.
        std::string line;
        while (std::getline(in, line)) {
            // eof is set only when the last line had no newline, so the output keeps the file's
            // final-newline state.
            bool hadNewline = !in.eof();
            if (!from.empty()) {
                // The search resumes after the inserted text, so a replacement that contains
                // oldText cannot loop. Example: "a" to "aa" on line "a" replaces at 0, resumes at
                // 2 and stops.
                for (size_t p = line.find(from); p != std::string::npos; p = line.find(from, p + to.size())) {
                    line.replace(p, from.size(), to);
                    changed = true;
                }
            }
            out << line;
            if (hadNewline) out << '\n';
        }
        // A failed write counts as no change, so the temporary file is removed and the original is
        // kept.
        if (!out) changed = false;
    }
    if (!changed) {
        unlink(tmp.c_str());
        return 0;
    }
    // The rename replaces the original with the rewritten copy; 1 only when that succeeds.
    return std::rename(tmp.c_str(), path.c_str()) == 0 ? 1 : 0;
}

void EngineDoc::ProbeComPorts() {
    // Names are zeroed first, so without a probe hook every port name is empty.
    std::memset(ComPortNames, 0, sizeof ComPortNames);
    if (Topics.ProbeComPorts) Topics.ProbeComPorts(*this);
}

void EngineDoc::RequestCacheRefresh() {
    if (Topics.RequestCacheRefresh) Topics.RequestCacheRefresh(*this);
}

}  // namespace kx
