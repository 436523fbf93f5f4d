// The document's start and stop orders, its event log, the fax queue file and its small file helpers.
#include "engine/core/engine_doc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/basic_main_window.h"
#include "engine/core/engine_messages.h"
#include "engine/core/settings_exchange.h"
#include "engine/tests/support/net_helpers.h"
#include "engine/tests/support/temp_home.h"
#include "platform/base/record.h"
#include "platform/msg/messages.h"
#include "platform/registry/registry.h"

namespace kx {
namespace {

using test::FileExists;
using test::ReadFile;
using test::WaitFor;
using test::WriteFile;

// Records hook calls in order for the fakes below; SetUp empties it before each test.
std::vector<std::string> g_calls;
// Each fake init records its name and returns 1; each fake terminate only records its name.
int MbxInit() { g_calls.push_back("MBXSServerInit"); return 1; }
int SmtpInit() { g_calls.push_back("SMTPServerInit"); return 1; }
int Pop3Init() { g_calls.push_back("POP3ServerInit"); return 1; }
int ImapInit() { g_calls.push_back("IMAPServerInit"); return 1; }
int SmtpReqInit(EngineDoc*) { g_calls.push_back("SMTPRequesterInit"); return 1; }
int Pop3ReqInit(EngineDoc*) { g_calls.push_back("POP3RequesterInit"); return 1; }
void Pop3ReqTerm() { g_calls.push_back("POP3RequesterTerminate"); }
void SmtpReqTerm() { g_calls.push_back("SMTPRequesterTerminate"); }
void SmtpTerm() { g_calls.push_back("SMTPServerTerminate"); }
void Pop3Term() { g_calls.push_back("POP3ServerTerminate"); }
void ImapTerm() { g_calls.push_back("IMAPServerTerminate"); }
void MbxTerm() { g_calls.push_back("MBXSServerTerminate"); }

class DocTest : public ::testing::Test {
protected:
    // Loads the registry from empty text, then exchanges default settings with it, with every
    // row's from_cli set to 0, so each document built by MakeDoc starts from those values.
    void SetUp() override {
        g_calls.clear();
        reg_.LoadFromText("");
        EngineSettings cfg;
        ApplySettingsDefaults(cfg);
        for (ProtocolEntry& row : cfg.ProtocolTable) row.from_cli = 0;
        ExchangeSettings(0, cfg, reg_);
        // Keeps console output off stderr during tests.
        console_.SetEchoToStderr(false);
    }

    // The registry and console hooks must be set before OnNewDocument reads settings and writes
    // the log.
    std::unique_ptr<EngineDoc> MakeDoc() {
        auto doc = std::make_unique<EngineDoc>();
        doc->SetRegistry(&reg_);
        doc->SetConsoleHooks(&console_);
        return doc;
    }

    // The log file path comes from the document's loaded settings.
    std::string LogPath(EngineDoc& doc) { return std::string(FieldText(doc.Settings.PathLogFile)); }

    test::TempHome home_;
    Registry reg_;
    HeadlessConsoleHooks console_;
};

TEST_F(DocTest, ServicesStartAndStopInTheirOrders) {
    {
        auto doc = MakeDoc();
        MailModuleTable mail;
        mail.MBXSServerInit = &MbxInit;
        mail.SMTPServerInit = &SmtpInit;
        mail.POP3ServerInit = &Pop3Init;
        mail.IMAPServerInit = &ImapInit;
        mail.SMTPRequesterInit = &SmtpReqInit;
        mail.POP3RequesterInit = &Pop3ReqInit;
        mail.POP3RequesterTerminate = &Pop3ReqTerm;
        mail.SMTPRequesterTerminate = &SmtpReqTerm;
        mail.SMTPServerTerminate = &SmtpTerm;
        mail.POP3ServerTerminate = &Pop3Term;
        mail.IMAPServerTerminate = &ImapTerm;
        mail.MBXSServerTerminate = &MbxTerm;
        doc->SetMailModules(mail);
        EngineTopicHooks topics;
        // Topic hooks record their names, and Disconnect records its interactive argument as well.
        topics.ProbeComPorts = [](EngineDoc&) { g_calls.push_back("ProbeComPorts"); };
        topics.SecureProductRegistryKeys = [](EngineDoc&) { g_calls.push_back("Secure"); };
        topics.CreateCache = [](EngineDoc&) { g_calls.push_back("CreateCache"); };
        topics.StartCacheRefresh = [](EngineDoc&) { g_calls.push_back("StartCacheRefresh"); };
        topics.Disconnect = [](EngineDoc&, int interactive) {
            g_calls.push_back("Disconnect" + std::to_string(interactive));
        };
        topics.StopCacheRefresh = [](EngineDoc&) { g_calls.push_back("StopCacheRefresh"); };
        topics.StopRelays = [](EngineDoc&) { g_calls.push_back("StopRelays"); };
        topics.DeleteCache = [](EngineDoc&) { g_calls.push_back("DeleteCache"); };
        doc->SetTopicHooks(topics);
        FaxEngineSeam fax;
        // Fax engine creation is recorded, then handed to the built-in engine.
        fax.Create = [](EngineDoc* d) {
            g_calls.push_back("FaxEngine");
            return CreateBuiltinFaxEngine(d);
        };
        doc->SetFaxEngineSeam(fax);
        // Starting must create a fax engine, which is disabled here.
        ASSERT_TRUE(doc->OnNewDocument());
        EXPECT_NE(doc->FaxEngine, nullptr);
        EXPECT_EQ(doc->FaxEngine->IsEnabled(), 0);
        // Closing releases the fax engine.
        doc->OnCloseDocument();
        EXPECT_EQ(doc->FaxEngine, nullptr);
    }
    // StopRelays appears twice, once on close and once during shutdown. MBXS starts first and
    // stops last, and the requesters start after the servers and stop before them.
    std::vector<std::string> expected = {
        "ProbeComPorts", "Secure", "CreateCache", "FaxEngine", "MBXSServerInit", "SMTPServerInit",
        "POP3ServerInit", "IMAPServerInit", "SMTPRequesterInit", "POP3RequesterInit", "StartCacheRefresh",
        // Closing: relay pairs end before the fax engine they dial through.
        "StopRelays",
        // Shutdown: threads that use the cache stop before it goes.
        "Disconnect0", "StopCacheRefresh", "StopRelays", "DeleteCache", "POP3RequesterTerminate",
        "SMTPRequesterTerminate", "SMTPServerTerminate", "POP3ServerTerminate", "IMAPServerTerminate",
        "MBXSServerTerminate"};
    EXPECT_EQ(g_calls, expected);
}

TEST_F(DocTest, FirstStartWritesTheLogHeader) {
    // The clock is replaced before OnNewDocument so the header's time is fixed; 3723000 ms adds 1
    // h 2 min 3 s to the base.
    FakeClock clock(983966400000LL + 3723000);  // 7 March 2001 13:02:03 UTC
    SetClock(&clock);
    auto doc = MakeDoc();
    doc->OnNewDocument();
    std::string log = ReadFile(LogPath(*doc));
    // The header is a CRLF, then the title with day and month unpadded and two spaces before the
    // time, a blank line, 78 dashes and another blank line.
    EXPECT_EQ(log, "\r\nTest log-file   (7/3/2001  13:02:03)\r\n\r\n" + std::string(78, '-') + "\r\n\r\n");
    // Restores the real clock for later tests.
    SetClock(nullptr);
}

TEST_F(DocTest, LogEventGoesToTheFileAndWhenAskedToTheTrafficView) {
    auto doc = MakeDoc();
    doc->OnNewDocument();
    // With a main window, traffic lines reach the console asynchronously, hence the WaitFor below.
    BasicMainWindow window(doc.get(), &console_);
    // A first argument of 1 asks for the traffic view too, while 0 writes the file only.
    doc->LogEvent(1, "Web,10.0.0.1,80,http,host,GET /");
    doc->LogEvent(0, "Sys,file only");
    // Turning UI logging off drops the view copy of an event but not its file line.
    doc->SetUiLogging(0);
    doc->LogEvent(1, "Sys,ui off");
    doc->SetUiLogging(1);
    doc->LogEvent(1, "Sys,last");
    // Only the two events sent with 1 while UI logging was on reach the view.
    ASSERT_TRUE(WaitFor([&] { return console_.TrafficLines().size() == 2; }));
    auto lines = console_.TrafficLines();
    EXPECT_NE(lines[0].find(",Web,10.0.0.1,80,http,host,GET /"), std::string::npos);
    EXPECT_EQ(lines[0].size(), 9 + std::strlen("Web,10.0.0.1,80,http,host,GET /"));  // "hh:mm:ss," first
    EXPECT_NE(lines[1].find(",Sys,last"), std::string::npos);
    std::string log = ReadFile(LogPath(*doc));
    // Every event reaches the file, each ending in CRLF, whatever its UI flag or the UI logging
    // state.
    for (const char* m : {"Web,10.0.0.1,80,http,host,GET /", "Sys,file only", "Sys,ui off", "Sys,last"})
        EXPECT_NE(log.find(std::string(m) + "\r\n"), std::string::npos) << m;
}

TEST_F(DocTest, EmptyLogPathStillFeedsTheTrafficView) {
    RegKey key;
    ASSERT_EQ(reg_.CreateKey(kProductKey, &key), ERROR_SUCCESS);
    // An empty "Path log file" value leaves the document without a log file.
    reg_.SetValue(key, "Path log file", REG_SZ, "", 1);
    auto doc = MakeDoc();
    doc->OnNewDocument();
    BasicMainWindow window(doc.get(), &console_);
    doc->LogEvent(1, "Sys,no file");
    // The traffic view still gets the line.
    EXPECT_TRUE(WaitFor([&] { return console_.TrafficLines().size() == 1; }));
}

TEST_F(DocTest, UnusableRegistryValuesAreNamedInTheLog) {
    // Each unreadable value is replaced and named in the log by its full key path and a reason. A
    // line that is not a value is logged as it stands, and later values still load.
    reg_.LoadFromText(
        "[Software\\Vasker\\Orvane]\n"
        "\"Timeout\"=\"abc\"\n"
        "\"Flags\"=hex:04\n"
        "garbage line here\n"
        "\"DNS server\"=\"10.0.0.53\"\n");
    auto doc = MakeDoc();
    doc->OnNewDocument();
    // Timeout "abc" is text where binary is expected, so the setting keeps 5.
    EXPECT_EQ(doc->Settings.Timeout, 5u);
    // One byte where Flags needs two, so Flags reads 1 rather than the byte given.
    EXPECT_EQ(doc->Settings.Flags, 1);
    EXPECT_EQ(FieldText(doc->Settings.DNSServer), "10.0.0.53");
    std::string log = ReadFile(LogPath(*doc));
    EXPECT_NE(log.find("Software\\Vasker\\Orvane\\Timeout,not a binary value"), std::string::npos) << log;
    EXPECT_NE(log.find("Software\\Vasker\\Orvane\\Flags,1 bytes where 2 belong"), std::string::npos) << log;
    EXPECT_NE(log.find("garbage line here"), std::string::npos) << log;
}

// Builds a zero-filled job with a sender, a priority and one recipient number; recipients after
// the first stay empty.
fax_client_info Job(const char* sender, int priority) {
    fax_client_info job{};
    SetFaxField(job.senderName, sender);
    SetFaxField(job.recipients[0].number, "0123456");
    job.priority = priority;
    return job;
}

TEST_F(DocTest, FaxDatabaseLoadsWholeRecordsAndSavesThem) {
    mkdir(home_.Path("FAXsrv").c_str(), 0755);
    std::string db = home_.Path("FAXsrv/fax.db");
    fax_client_info a = Job("alice", 0), b = Job("bob", 1);
    // The file holds two records as raw bytes, then 100 bytes of a third.
    std::string bytes(reinterpret_cast<const char*>(&a), sizeof a);
    bytes.append(reinterpret_cast<const char*>(&b), sizeof b);
    bytes.append(100, 'x');  // a partial record at the end is dropped
    WriteFile(db, bytes);

    auto doc = MakeDoc();
    doc->OnNewDocument();
    BasicMainWindow window(doc.get(), &console_);
    // The stand-in engine of the program stays disabled and leaves fax.db alone.
    EXPECT_EQ(doc->FaxEngine->IsEnabled(), 0);
    EXPECT_EQ(doc->FaxQueueSize(), 0u);
    // Destroying the disabled engine leaves fax.db byte-identical, trailing bytes included.
    doc->FaxEngine.reset();
    EXPECT_EQ(ReadFile(db), bytes);

    // Enabled, it loads the two whole records through the main window's fax message.
    doc->FaxEngine = CreateBuiltinFaxEngine(doc.get(), true);
    // Only whole records load, and the 100 trailing bytes are ignored.
    ASSERT_EQ(doc->FaxQueueSize(), 2u);
    EXPECT_EQ(FaxField(doc->FaxQueue.front()->senderName), "alice");
    EXPECT_EQ(FaxField(doc->FaxQueue.back()->senderName), "bob");
    EXPECT_EQ(doc->FaxQueue.back()->priority, 1);

    doc->FaxEngine->SaveFaxDataBase(0);  // queue kept
    // The save writes only the two whole records and drops the trailing fragment.
    EXPECT_EQ(ReadFile(db), bytes.substr(0, 2 * sizeof(fax_client_info)));
    EXPECT_EQ(doc->FaxQueueSize(), 2u);

    doc->UnlinkFaxJob(doc->FaxQueue.front());  // alice leaves the queue (and is freed with the document)
    doc->FaxEngine.reset();                    // saves and frees the queue
    EXPECT_EQ(doc->FaxQueueSize(), 0u);
    std::string saved = ReadFile(db);
    // The save on reset holds only the one job still linked.
    ASSERT_EQ(saved.size(), sizeof(fax_client_info));
    EXPECT_EQ(std::memcmp(saved.data(), &b, sizeof b), 0);
}

TEST_F(DocTest, FaxEngineHelpers) {
    auto doc = MakeDoc();
    doc->OnNewDocument();
    // Attempt is copied into each recipient's counter up to the first empty number.
    doc->Settings.Attempt = 3;
    fax_client_info job = Job("carol", 0);
    SetFaxField(job.recipients[1].number, "999");
    doc->FaxEngine->InitFaxNumberAttempt(&job);
    EXPECT_EQ(job.attemptsLeft[0], 3);
    EXPECT_EQ(job.attemptsLeft[1], 3);
    EXPECT_EQ(job.attemptsLeft[2], 0);  // the list ends at the first empty number

    FakeClock clock(983966400000LL + 3723000);
    SetClock(&clock);
    doc->FaxEngine->FillTime(job.submitTime);
    SetClock(nullptr);
    // FillTime pads day and month to two digits, unlike the log header.
    EXPECT_EQ(FaxField(job.submitTime), "07/03/2001, 13:02:03");

    SetFaxField(job.documentPath, home_.Path("doc.bin"));
    // A last argument of 1 starts the file anew and 0 appends; bytesReceived adds each chunk, so 3
    // + 2 gives 5.
    EXPECT_EQ(doc->FaxEngine->WriteFileToDisk("abc", 3, &job, 1), 1);
    EXPECT_EQ(doc->FaxEngine->WriteFileToDisk("de", 2, &job, 0), 1);
    EXPECT_EQ(job.bytesReceived, 5);
    EXPECT_EQ(ReadFile(home_.Path("doc.bin")), "abcde");
    EXPECT_EQ(doc->FaxEngine->WriteFileToDisk("zz", 2, &job, 1), 1);  // first: the file starts anew
    EXPECT_EQ(ReadFile(home_.Path("doc.bin")), "zz");
    SetFaxField(job.documentPath, home_.Path("missing/dir/doc.bin"));
    job.bytesReceived = 77;
    // A path whose directory does not exist makes the write fail with 0.
    EXPECT_EQ(doc->FaxEngine->WriteFileToDisk("x", 1, &job, 1), 0);
    EXPECT_EQ(job.bytesReceived, 77);  // untouched when the file cannot be opened
}

TEST_F(DocTest, PopupIsReadUpTo4096Bytes) {
    auto doc = MakeDoc();
    // With no Popup.html, PopupHtml stays empty.
    doc->LoadPopup();
    EXPECT_TRUE(doc->PopupHtml.empty());
    ASSERT_EQ(system(("mkdir -p '" + home_.Path("HTTPsrv/Advertising") + "'").c_str()), 0);
    WriteFile(home_.Path("HTTPsrv/Advertising/Popup.html"), std::string(5000, 'p'));
    doc->LoadPopup();
    // A 5000-byte file is cut to its first 4096 bytes.
    EXPECT_EQ(doc->PopupHtml.size(), 4096u);
}

TEST_F(DocTest, PrepareHttpServerIndexRewritesOnlyOnChange) {
    auto doc = MakeDoc();
    // Returns 0 when no index file exists.
    EXPECT_EQ(doc->PrepareHttpServerIndex("old", "new"), 0);  // no index at all
    ASSERT_EQ(system(("mkdir -p '" + home_.Path("HTTPsrv") + "'").c_str()), 0);
    std::string index = home_.Path("HTTPsrv/index.htm");
    WriteFile(index, "<a href=x>nothing</a>\nmore\n");
    // Returns 0 for a file with no match, leaving it unchanged and with no .tmp file behind.
    EXPECT_EQ(doc->PrepareHttpServerIndex("old", "new"), 0);
    EXPECT_EQ(ReadFile(index), "<a href=x>nothing</a>\nmore\n");
    EXPECT_FALSE(FileExists(index + ".tmp"));

    // A match anywhere in a long line is replaced, every occurrence.
    std::string longLine = std::string(148, 'a') + "old" + std::string(10, 'b') + "old";
    WriteFile(index, longLine + "\nold tail");
    // Returns 1 after a rewrite. The match at column 148, the second match on the same line and
    // the one on the unterminated last line are all replaced, and the line ends are kept.
    EXPECT_EQ(doc->PrepareHttpServerIndex("old", "new"), 1);
    EXPECT_EQ(ReadFile(index), std::string(148, 'a') + "new" + std::string(10, 'b') + "new\nnew tail");
    EXPECT_FALSE(FileExists(index + ".tmp"));

    // index.html wins over index.htm.
    WriteFile(home_.Path("HTTPsrv/index.html"), "old");
    // With both files present, index.html is the one rewritten.
    EXPECT_EQ(doc->PrepareHttpServerIndex("old", "x"), 1);
    EXPECT_EQ(ReadFile(home_.Path("HTTPsrv/index.html")), "x");
}

TEST_F(DocTest, MessageBoxesGoToTheConsoleAndTheLog) {
    auto doc = MakeDoc();
    doc->OnNewDocument();
    // Headless hooks answer MB_OK with IDOK; the text is shown in a recorded box and logged after
    // a comma, ending in CRLF.
    EXPECT_EQ(doc->ShowMessage("Something to say", MB_OK | MB_ICONSTOP), IDOK);
    ASSERT_EQ(console_.MessageBoxes().size(), 1u);
    EXPECT_NE(console_.MessageBoxes()[0].find("Something to say"), std::string::npos);
    EXPECT_NE(ReadFile(LogPath(*doc)).find(",Something to say\r\n"), std::string::npos);
}

TEST_F(DocTest, WithoutAMainWindowHeadlessHooksTakeLinesDirectly) {
    auto doc = MakeDoc();
    doc->OnNewDocument();
    // With no BasicMainWindow the hooks receive traffic lines at once, so no WaitFor is needed;
    // flag 0 still stays out of the view.
    doc->LogEvent(1, "Sys,direct");
    doc->LogEvent(0, "Sys,file only");
    ASSERT_EQ(console_.TrafficLines().size(), 1u);
    EXPECT_NE(console_.TrafficLines()[0].find(",Sys,direct"), std::string::npos);
}

TEST(HeadlessConsole, MessageBoxesAnswerTheirDefaultButton) {
    struct Case {
        unsigned style;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // no third button: the first
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
    };
    HeadlessConsoleHooks hooks;
    hooks.SetEchoToStderr(false);
    // The answer is the default button: MB_DEFBUTTON2 or 3 picks the second or third button, and a
    // style without that button falls back to its first.
    for (const Case& c : cases) EXPECT_EQ(hooks.MessageBox("t", "c", c.style), c.answer) << std::hex << c.style;
}

TEST(HeadlessConsole, TrafficListIsEmptiedPast500Rows) {
    HeadlessConsoleHooks hooks;
    // All 501 lines are kept.
    for (int i = 0; i < 501; ++i) hooks.AddTrafficLine(std::make_unique<TrafficLine>("l" + std::to_string(i)));
    EXPECT_EQ(hooks.TrafficLines().size(), 501u);
    // The next line empties the list before it is added, leaving only itself.
    hooks.AddTrafficLine(std::make_unique<TrafficLine>("next"));
    EXPECT_EQ(hooks.TrafficLines(), std::vector<std::string>{"next"});
    hooks.SetStatusText(2, "Provider: 'x' ");
    EXPECT_EQ(hooks.StatusText(2), "Provider: 'x' ");
    // Pane 9 is only called, with no check afterwards, so an unknown pane must simply be accepted.
    hooks.SetStatusText(9, "ignored");
}

}  // namespace
}  // namespace kx
