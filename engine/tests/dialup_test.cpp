// The dial-up line of the document against a scripted line and a fake clock.
#include <fstream>
#include <thread>
#include <unistd.h>

#include "engine/core/engine_messages.h"
#include "engine/dialup/dialup_texts.h"
#include "engine/tests/dialup_fixture.h"
#include "engine/tests/support/temp_home.h"

namespace kx::test {
namespace {

using DialUp = LineFixture;

TEST_F(DialUp, PermanentLineDialsNothingAndNeverArmsTheIdleLimit) {
    // With FLAG_PERMANENT_LINE set, nothing is dialled whatever the arguments, and the document
    // counts as online.
    doc->Settings.Flags = FLAG_PERMANENT_LINE | FLAG_DIAL_ON_DEMAND;
    doc->Settings.Timeout = 5;
    EXPECT_EQ(doc->ConnectInternet(0, 0), 1);
    EXPECT_EQ(doc->ConnectInternet(1, 0), 1);
    EXPECT_EQ(ras.dialAttempts(), 0);
    EXPECT_EQ(doc->IsOnline(), 1);
    // Even with a connection handle (adopted earlier), traffic does not arm the limit.
    SetRasConnection(*doc, 7);
    // Even with a connection handle set, StartSessionTimer leaves SessionArmed at 0 on a permanent
    // line.
    doc->StartSessionTimer();
    EXPECT_EQ(doc->SessionArmed.load(), 0);
}

TEST_F(DialUp, NoDialingAndNoLineGivesZeroSilently) {
    frame->OnCreate();
    doc->Settings.Flags = 0;
    // With no flags set, ConnectInternet returns 0 and leaves no log line, no status text and no
    // mail exchange.
    EXPECT_EQ(doc->ConnectInternet(0, 0), 0);
    EXPECT_EQ(doc->IsOnline(), 0);
    Pump();
    EXPECT_EQ(ras.dialAttempts(), 0);
    EXPECT_TRUE(console.TrafficLines().empty());
    EXPECT_EQ(frame->StatusPaneText(2), "");
    EXPECT_TRUE(seams.Mail().empty());  // no mail kick
}

TEST_F(DialUp, ConnectionFoundActiveIsAdoptedWithoutDialOrMailKick) {
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    // A connection already active on the line service is adopted as current: no dial, no Ras log
    // lines, and the pane names that entry.
    const HRASCONN other = ras.AddExternalConnection("Office", 0x0A000009);
    EXPECT_EQ(doc->ConnectInternet(0, 0), 1);
    Pump();
    EXPECT_EQ(ras.dialAttempts(), 0);
    EXPECT_EQ(CurrentRasConnection(*doc), other);
    EXPECT_EQ(frame->StatusPaneText(2), "Provider: 'Office' 127.0.0.1");
    EXPECT_TRUE(seams.Mail().empty());
    EXPECT_TRUE(LogLinesWith("Ras,").empty());
}

TEST_F(DialUp, SuccessfulDialShowsEveryStateKicksMailAndStartsTheProgram) {
    TempHome home;
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    const std::string marker = home.Path("satellite-ran");
    // The line is run through the shell; the marker file appearing proves that the program really
    // started after the dial.
    const std::string program = "/bin/sh -c \"echo ran > '" + marker + "'\"";
    std::strcpy(doc->Settings.PathAppSatellite, program.c_str());
    EXPECT_EQ(doc->ConnectInternet(0, 0), 1);
    EXPECT_EQ(ras.dialledEntries(), std::vector<std::string>{"Provider"});
    EXPECT_NE(CurrentRasConnection(*doc), 0u);
    Pump();
    EXPECT_EQ(seams.Mail(), std::vector<int>{1});  // WM_COMMAND 1126 ran the exchange
    EXPECT_EQ(LogLinesWith("Ras,Dialling").size(), 1u);
    for (const char* state : {"Opening comunication port...", "Connecting device...", "Authenticated...",
                              "Projected...", "Provider: '10.0.0.2'"})
        EXPECT_EQ(LogLinesWith(std::string("Ras,") + state).size(), 1u) << state;
    EXPECT_EQ(frame->StatusPaneText(2), "Provider: 'Provider' 127.0.0.1");
    EXPECT_EQ(LogLinesWith("Ras,Started the program after dialling").size(), 1u);
    // The program runs in its own process, so the test polls up to 500 times at 10 ms for the
    // marker instead of expecting it at once.
    for (int i = 0; i < 500 && !FileExists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(marker), "ran\n");
}

TEST_F(DialUp, NoMailKickAndAProgramThatCannotStart) {
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    std::strcpy(doc->Settings.PathAppSatellite, "/nonexistent/kestrix-satellite --now");
    // With a second argument of 1 no mail exchange runs, unlike the test above, which passes 0 and
    // gets mode 1.
    EXPECT_EQ(doc->ConnectInternet(0, 1), 1);
    Pump();
    EXPECT_TRUE(seams.Mail().empty());
    EXPECT_EQ(LogLinesWith("Ras,Could not start the program after dialling: /nonexistent/kestrix-satellite").size(), 1u);
    EXPECT_NE(CurrentRasConnection(*doc), 0u);  // the connection stays
}

TEST_F(DialUp, RetryCallAgainstABusyLine) {
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    struct Case {
        uint8_t retryCall;
        int attempts;
    } cases[] = {{3, 3}, {1, 1}, {0, 1} /* not 256 */};
    for (const auto& c : cases) {
        ScriptedRasService line;
        // 300 scripted busy results exceed any attempt count an 8-bit RetryCall could give, even 0
        // read as 256, so the script never runs out.
        line.ScriptDials(std::vector<int>(300, RAS_ERROR_LINE_BUSY));
        SetRasService(&line);
        // The console log keeps lines from earlier cases, so counts are taken as differences from
        // this starting value.
        const size_t before = LogLinesWith("Ras,Dial-up error 676").size();
        doc->Settings.RetryCall = c.retryCall;
        EXPECT_EQ(doc->ConnectInternet(0, 0), 0);
        EXPECT_EQ(line.dialAttempts(), c.attempts) << int(c.retryCall);
        EXPECT_EQ(CurrentRasConnection(*doc), 0u);
        EXPECT_EQ(LogLinesWith("Ras,Dial-up error 676").size() - before, size_t(c.attempts)) << int(c.retryCall);
        // Puts the fixture's line back before the local one is destroyed at the end of the
        // iteration.
        SetRasService(&ras);
    }
}

TEST_F(DialUp, BusyTwiceThenConnectedWithRetryCallThree) {
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    doc->Settings.RetryCall = 3;
    // Two busy dials and then a connection: three attempts, two error lines, and a return of 1.
    ras.BusyThenConnect(2);
    EXPECT_EQ(doc->ConnectInternet(0, 0), 1);
    EXPECT_EQ(ras.dialAttempts(), 3);
    EXPECT_EQ(LogLinesWith("Ras,Dial-up error 676").size(), 2u);
}

TEST_F(DialUp, IdleLineIsHungUpAfterTheTimeoutAndTheCacheAskedAfterOneMinute) {
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    doc->Settings.Timeout = 5;
    ASSERT_EQ(doc->ConnectInternet(0, 1), 1);
    // Dialling arms the idle limit of 5 minutes, which is 300 s.
    EXPECT_EQ(doc->SessionArmed.load(), 1);
    // Steady traffic for ten minutes keeps the line up and never idles a minute.
    for (int i = 0; i < 60; ++i) {
        Seconds(10);
        doc->StartSessionTimer();
    }
    EXPECT_NE(CurrentRasConnection(*doc), 0u);
    EXPECT_EQ(cacheRefreshes.load(), 0);
    // The pane was last redrawn on the tick just before the final restart, 10 s into that
    // interval: 300 − 10 = 290 s, shown as 00:04:50.
    EXPECT_EQ(frame->StatusPaneText(3), "Hang-up in 00:04:50");
    // Then silence.
    Seconds(59);
    EXPECT_EQ(cacheRefreshes.load(), 0);
    Seconds(1);
    EXPECT_EQ(cacheRefreshes.load(), 1);
    Seconds(239);
    EXPECT_EQ(cacheRefreshes.load(), 1);
    EXPECT_NE(CurrentRasConnection(*doc), 0u);
    EXPECT_EQ(ras.hangUps(), 0);
    Seconds(1);
    EXPECT_EQ(ras.hangUps(), 1);
    EXPECT_EQ(CurrentRasConnection(*doc), 0u);
    EXPECT_EQ(doc->SessionArmed.load(), 0);
    EXPECT_EQ(frame->StatusPaneText(2), "Off line");
    EXPECT_EQ(frame->StatusPaneText(3), "No idle limit");
    EXPECT_EQ(LogLinesWith("Ras,Line closed").size(), 1u);
}

TEST_F(DialUp, OneMinuteRefreshIsNotLostToALateTick) {
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    doc->Settings.Timeout = 5;
    ASSERT_EQ(doc->ConnectInternet(0, 1), 1);
    Seconds(58);
    // Idle time jumps from 58 s to 61 s in one tick; the refresh still fires once, because it is
    // triggered by passing 60 s, not by landing on it.
    clock.Advance(3000);  // one coalesced tick for three seconds: 61 s idle
    Pump();
    EXPECT_EQ(cacheRefreshes.load(), 1);
    Seconds(5);
    EXPECT_EQ(cacheRefreshes.load(), 1);
    doc->StartSessionTimer();  // traffic again, then a new idle minute asks again
    Seconds(60);
    EXPECT_EQ(cacheRefreshes.load(), 2);
}

TEST_F(DialUp, DroppedLineGoesOffLineAndAStaleDropChangesNothing) {
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    ASSERT_EQ(doc->ConnectInternet(0, 1), 1);
    const HRASCONN up = CurrentRasConnection(*doc);
    // A drop reported for a connection that is not current leaves the current one untouched; only
    // dropping the current one takes the document off line.
    const HRASCONN stale = ras.AddExternalConnection("Other", 1);
    ras.DropLine(stale);
    Pump();
    EXPECT_EQ(CurrentRasConnection(*doc), up);
    ras.DropLine(up);
    Pump();
    EXPECT_EQ(CurrentRasConnection(*doc), 0u);
    EXPECT_EQ(frame->StatusPaneText(2), "Off line");
    EXPECT_EQ(doc->IsOnline(), 0);
}

TEST_F(DialUp, DialStateWithAnErrorHangsUp) {
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    ASSERT_EQ(doc->ConnectInternet(0, 1), 1);
    // The posted dial state carries the authentication-failure error, which leads to a hang-up and
    // a log line naming the error.
    PostMessage(frame->GetSafeHwnd(), RasDialEventMessage(), RASCS_Authenticate, RAS_ERROR_AUTHENTICATION_FAILURE);
    Pump();
    EXPECT_EQ(CurrentRasConnection(*doc), 0u);
    EXPECT_EQ(ras.hangUps(), 1);
    EXPECT_EQ(LogLinesWith("Ras,Line closed after error 691").size(), 1u);
    EXPECT_EQ(frame->StatusPaneText(2), "Off line");
    // Unknown states show an empty pane; the texts are the table's.
    EXPECT_STREQ(DialStateText(11), "Authenticaion speed...");
    EXPECT_STREQ(DialStateText(4097), "Retry authentication...");
    EXPECT_STREQ(DialStateText(22), "");
}

TEST_F(DialUp, DialEntryForTheConsole) {
    // RetryCall 2 means the unknown entry is tried twice before its error is returned, with the
    // handle set to 0.
    doc->Settings.RetryCall = 2;
    uint32_t handle = 99;
    int already = 0;
    EXPECT_EQ(doc->DialEntry("Unknown", &handle, &already), RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(ras.dialAttempts(), 2);
    EXPECT_EQ(doc->DialEntry("Provider", &handle, &already), 1);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(already, 0);
    uint32_t second = 5;
    // Dialling an entry that is already connected returns 0, sets already to 1 and zeroes the
    // handle. HangUp then zeroes the first handle and leaves no active connection.
    EXPECT_EQ(doc->DialEntry("Provider", &second, &already), 0);
    EXPECT_EQ(already, 1);
    EXPECT_EQ(second, 0u);
    doc->HangUp(&handle);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(ras.activeCount(), 0u);
}

TEST_F(DialUp, ConnectCommandTakesAnIdleModemFromTheFaxEngine) {
    frame->OnCreate();
    FakeFaxEngine& fax = InstallFax();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    doc->Settings.EnableRec = 1;
    fax.connected = 1;
    // The first dial finds the modem in the fax engine's hands.
    ras.ScriptDials({RAS_ERROR_PORT_NOT_AVAILABLE, 0});
    PostMessage(frame->GetSafeHwnd(), WM_COMMAND, CMD_CONNECT, 0);
    Pump();
    EXPECT_EQ(fax.disconnects.load(), 1);
    EXPECT_EQ(ras.dialAttempts(), 2);
    EXPECT_NE(CurrentRasConnection(*doc), 0u);
    ASSERT_EQ(console.MessageBoxes().size(), 1u);
    EXPECT_NE(console.MessageBoxes()[0].find(DialupText(TEXT_MODEM_TAKEN_FROM_FAX)), std::string::npos);
    // 1104 hangs up.
    PostMessage(frame->GetSafeHwnd(), WM_COMMAND, CMD_DISCONNECT, 0);
    Pump();
    EXPECT_EQ(CurrentRasConnection(*doc), 0u);
    EXPECT_EQ(frame->StatusPaneText(2), "Off line");
}

TEST_F(DialUp, ModemIsNotTakenWhenBusyOrHeldByAnotherProgram) {
    FakeFaxEngine& fax = InstallFax();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    fax.connected = 1;
    fax.receivingIdle = 0;  // a fax is coming in
    // ConnectInternetFreeingFaxModem returns 0 without releasing or dialling in each case: fax
    // reception active, a send busy, modem not connected, port held by another program, and no fax
    // engine at all.
    EXPECT_EQ(doc->ConnectInternetFreeingFaxModem(1, 0), 0);
    fax.receivingIdle = 1;
    doc->FaxSendBusy = 1;
    EXPECT_EQ(doc->ConnectInternetFreeingFaxModem(1, 0), 0);
    doc->FaxSendBusy = 0;
    fax.connected = 0;  // the modem is free already: nothing released, so no dial from here
    EXPECT_EQ(doc->ConnectInternetFreeingFaxModem(1, 0), 0);
    fax.portHeldElsewhere = 1;
    EXPECT_EQ(doc->ConnectInternetFreeingFaxModem(1, 0), 0);
    EXPECT_EQ(fax.disconnects.load(), 0);
    EXPECT_EQ(ras.dialAttempts(), 0);
    EXPECT_TRUE(console.MessageBoxes().empty());
    doc->FaxEngine.reset();
    // With no fax engine installed the call also returns 0.
    EXPECT_EQ(doc->ConnectInternetFreeingFaxModem(1, 0), 0);
}

TEST_F(DialUp, InteractiveDialServesTheWindowMeanwhile) {
    frame->OnCreate();
    doc->Settings.Flags = FLAG_DIAL_ON_DEMAND;
    // A slow line: the dial runs while the main window keeps answering.
    class SlowLine : public ScriptedRasService {
    public:
        // Each dial sleeps 100 ms before the scripted result, so the dial takes long enough for
        // queued messages to be served during it.
        int Dial(const std::string& e, HRASCONN* h, const RasDialNotifier& n) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return ScriptedRasService::Dial(e, h, n);
        }
    } slow;
    SetRasService(&slow);
    doc->PostStatus(1, "served during the dial");
    // With a first argument of 1, the status posted before the dial has already reached the pane
    // by the time ConnectInternet returns.
    EXPECT_EQ(doc->ConnectInternet(1, 1), 1);
    EXPECT_EQ(frame->StatusPaneText(1), "served during the dial");
    // Restores the fixture's line before slow, a local object, is destroyed.
    SetRasService(&ras);
}

}  // namespace
}  // namespace kx::test
