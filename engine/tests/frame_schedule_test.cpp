// The frame's timers: mail exchange cadence, fax passes in and out of the sending window, the ten-second
// steps and the modem hand-back, all driven by a fake clock.
#include "engine/core/engine_messages.h"
#include "engine/frame/clock_window.h"
#include "engine/tests/dialup_fixture.h"

namespace kx::test {
namespace {

// Each test starts after LineFixture's setup and frame->OnCreate, so the frame's timers already
// exist before the first Seconds call moves the fake clock.
class FrameSchedule : public LineFixture {
protected:
    void SetUp() override {
        LineFixture::SetUp();
        frame->OnCreate();
    }
    // Counts how many recorded calls used the given mode; for {0, 0, 1} and mode 0 it gives 2.
    int CountMode(const std::vector<int>& modes, int mode) { return int(std::count(modes.begin(), modes.end(), mode)); }
};

// With a permanent line, timeout_att 10 gives a mode 1 exchange every 600 s, while a mode 0 check
// runs each minute before then.
TEST_F(FrameSchedule, OnlineExchangeEveryTimeoutAttMinutesAndTheMinuteCheck) {
    doc->Settings.Flags = FLAG_PERMANENT_LINE;
    doc->Settings.timeout_att = 10;
    Seconds(599);
    EXPECT_EQ(CountMode(seams.Mail(), 1), 0);
    EXPECT_EQ(CountMode(seams.Mail(), 0), 9);  // the one-minute check at 60, 120, ... 540
    // The 600th second brings the first mode 1 exchange, and it is the last call recorded at that
    // second.
    Seconds(1);
    EXPECT_EQ(seams.Mail().back(), 1);
    EXPECT_EQ(CountMode(seams.Mail(), 1), 1);
    Seconds(600);
    EXPECT_EQ(CountMode(seams.Mail(), 1), 2);
}

// While MailExchangeBusy is set, no mail call is made and every MailTimer counter stays at zero.
// After the flag clears, the first exchange therefore comes a full period later: 60 s for
// timeout_att 1.
TEST_F(FrameSchedule, NoScheduleStepWhileAnExchangeRuns) {
    doc->Settings.Flags = FLAG_PERMANENT_LINE;
    doc->Settings.timeout_att = 1;
    doc->MailExchangeBusy = 1;
    Seconds(200);
    EXPECT_TRUE(seams.Mail().empty());
    for (auto& c : doc->MailTimer) EXPECT_EQ(c.load(), 0);
    doc->MailExchangeBusy = 0;
    Seconds(60);
    EXPECT_EQ(seams.Mail(), std::vector<int>{1});
}

// With abil set and timeout_conn 2, a mode 2 dial comes at 120 s, but only while the wall clock
// lies between MailDalle and MailAlle.
TEST_F(FrameSchedule, ScheduledDialInsideTheMailWindowAndDays) {
    doc->Settings.abil = 1;
    doc->Settings.timeout_conn = 2;
    std::strcpy(doc->Settings.MailDalle, "08:00");
    std::strcpy(doc->Settings.MailAlle, "18:00");
    Seconds(120);  // Wednesday noon: inside
    EXPECT_EQ(CountMode(seams.Mail(), 2), 1);

    // Outside the window: refused, and the three counters start again.
    clock.SetWall(WallAt(2001, 3, 7, 20, 0, 0));
    // Counter 1 is set one tick short of its 120 s period, so the next second reaches the dial
    // check at 20:00, which falls outside the window.
    doc->MailTimer[1] = 119;
    doc->MailTimer[2] = 30;
    Seconds(1);
    EXPECT_EQ(CountMode(seams.Mail(), 2), 1);
    EXPECT_EQ(doc->MailTimer[1].load(), 0);
    EXPECT_EQ(doc->MailTimer[2].load(), 0);

    // Sunday noon: refused unless Sunday is enabled.
    clock.SetWall(WallAt(2001, 3, 11, 12, 0, 0));
    // The counter is primed one tick short again. The refused Sunday dial leaves it ready, since
    // one more second after EnableDomenica is set dials at once.
    doc->MailTimer[1] = 119;
    Seconds(1);
    EXPECT_EQ(CountMode(seams.Mail(), 2), 1);
    doc->Settings.EnableDomenica = 1;
    Seconds(1);
    EXPECT_EQ(CountMode(seams.Mail(), 2), 2);
}

// 1100 minutes is 66000 s. A 16-bit period would wrap to 66000 - 65536 = 464 s and fire within
// these 600 s; no fire shows the period is computed wide.
TEST_F(FrameSchedule, PeriodsAreComputedWideAndZeroNeverFires) {
    doc->Settings.Flags = FLAG_PERMANENT_LINE;
    doc->Settings.timeout_att = 1100;  // 66000 s, not 464 s
    Seconds(600);
    EXPECT_EQ(CountMode(seams.Mail(), 1), 0);
    doc->Settings.timeout_att = 0;
    Seconds(120);
    EXPECT_EQ(CountMode(seams.Mail(), 1), 0);
    // The minute check keeps running through both phases: 600 + 120 = 720 s gives 12 checks.
    EXPECT_EQ(CountMode(seams.Mail(), 0), 12);
}

// The command is posted as WM_COMMAND and dispatched by Pump. It runs one mode 1 exchange and
// resets MailTimer[0] from 400 to 0.
TEST_F(FrameSchedule, MailKickCommandRunsAnOnlineExchangeAndRestartsItsCounter) {
    doc->MailTimer[0] = 400;
    PostMessage(frame->GetSafeHwnd(), WM_COMMAND, CMD_MAIL_KICK, 0);
    Pump();
    EXPECT_EQ(seams.Mail(), std::vector<int>{1});
    EXPECT_EQ(doc->MailTimer[0].load(), 0);
}

// Installs the fake fax engine and enables sending. TimeOutSend 5 gives a 300 s full pass, and the
// 22:00 to 06:00 window crosses midnight.
class FaxSchedule : public FrameSchedule {
protected:
    void SetUp() override {
        FrameSchedule::SetUp();
        fax = &InstallFax();
        doc->Settings.EnableSend = 1;
        doc->Settings.TimeOutSend = 5;
        std::strcpy(doc->Settings.FaxDalle, "22:00");
        std::strcpy(doc->Settings.FaxAlle, "06:00");
    }
    FakeFaxEngine* fax = nullptr;
};

// At 23:00, inside the window, priority passes (mode 1) come every 67 s and a full pass (mode 0)
// at 300 s. The next priority pass is at 367 s, making six calls.
TEST_F(FaxSchedule, InsideTheWindowFullPassesAndPriorityPassesBetween) {
    clock.SetWall(WallAt(2001, 3, 7, 23, 0, 0));
    Seconds(299);
    EXPECT_EQ(seams.Fax(), (std::vector<int>{1, 1, 1, 1}));  // at 67, 134, 201, 268
    Seconds(1);
    EXPECT_EQ(seams.Fax().back(), 0);
    EXPECT_EQ(doc->FaxSendTimer[1].load(), 0);  // the priority counter starts again with the full pass
    Seconds(67);
    EXPECT_EQ(seams.Fax().back(), 1);
    EXPECT_EQ(seams.Fax().size(), 6u);
}

// At noon no full pass runs. In 600 s the priority passes at 67..268 and 367..568 make 8, which
// equals 600 / 67 in integer division.
TEST_F(FaxSchedule, OutsideTheWindowOnlyPriorityPassesRun) {
    clock.SetWall(WallAt(2001, 3, 7, 12, 0, 0));
    Seconds(600);
    const auto modes = seams.Fax();
    EXPECT_EQ(CountMode(modes, 0), 0);
    EXPECT_EQ(CountMode(modes, 1), 600 / 67);
    // Each refused full pass (300 s, 600 s) cleared both counters: priority passes at 67..268, 367..568.
    EXPECT_EQ(doc->FaxSendTimer[0].load(), 0);
    EXPECT_EQ(doc->FaxSendTimer[1].load(), 0);
    // One more second shows both counters counting up from zero again.
    Seconds(1);
    EXPECT_EQ(doc->FaxSendTimer[0].load(), 1);
    EXPECT_EQ(doc->FaxSendTimer[1].load(), 1);
}

// Each 400 s stretch covers a 300 s full pass. FaxSendBusy, EnableSend 0 and fax->enabled 0 each
// keep every pass from running.
TEST_F(FaxSchedule, NothingWhileAPassRunsOrSendingIsOff) {
    clock.SetWall(WallAt(2001, 3, 7, 23, 0, 0));
    doc->FaxSendBusy = 1;
    Seconds(400);
    doc->FaxSendBusy = 0;
    doc->Settings.EnableSend = 0;
    Seconds(400);
    EXPECT_TRUE(seams.Fax().empty());
    doc->Settings.EnableSend = 1;
    fax->enabled = 0;
    Seconds(400);
    EXPECT_TRUE(seams.Fax().empty());
}

TEST_F(FaxSchedule, PendingPassIsRetriedOnTheMinuteWhileTheLineIsDown) {
    clock.SetWall(WallAt(2001, 3, 7, 23, 0, 0));
    doc->Settings.EnableSend = 0;  // no regular passes, only the retry
    fax->FaxSendPending[1] = 1;
    Seconds(59);
    EXPECT_TRUE(seams.Fax().empty());
    Seconds(1);
    EXPECT_EQ(seams.Fax(), std::vector<int>{});  // EnableSend 0: the retry waits too
    // TimeOutSend 0 stops the regular full passes, so from here only the minute retry can send.
    doc->Settings.EnableSend = 1;
    doc->Settings.TimeOutSend = 0;
    fax->FaxSendPending[0] = 1;
    doc->FaxSendTimer[1] = -1000;  // keep the priority schedule out of the way
    Seconds(60);
    EXPECT_EQ(seams.Fax(), std::vector<int>{0});  // the full pass first
    EXPECT_EQ(fax->FaxSendPending[0].load(), 0);
    // Only one pending pass runs per minute: the full one is cleared and the priority one waits
    // for the next minute.
    EXPECT_EQ(fax->FaxSendPending[1].load(), 1);
    Seconds(60);
    EXPECT_EQ(seams.Fax(), (std::vector<int>{0, 1}));
    EXPECT_EQ(fax->FaxSendPending[1].load(), 0);
}

// The engine connects to the modem on the first tick. After a failed connect it tries again on the
// minute, at the 61st second.
TEST_F(FaxSchedule, ModemIsTakenBackOnTheFirstTickAndEveryMinute) {
    doc->Settings.EnableSend = 0;
    doc->Settings.EnableRec = 1;
    fax->connectResult = 0;  // the port does not open: tried again each minute
    Seconds(1);
    EXPECT_EQ(fax->connects.load(), 1);
    Seconds(59);
    EXPECT_EQ(fax->connects.load(), 1);
    Seconds(1);
    EXPECT_EQ(fax->connects.load(), 2);
    // A release the console asked for while the modem was busy is retried on the minute.
    fax->connectResult = 1;
    fax->connected = 1;
    fax->receivingIdle = 0;
    doc->ModemReleaseRequest = 1;
    Seconds(60);
    EXPECT_EQ(doc->ModemReleaseRequest.load(), 1);
    EXPECT_EQ(fax->disconnects.load(), 0);
    fax->receivingIdle = 1;
    Seconds(60);
    EXPECT_EQ(doc->ModemReleaseRequest.load(), 0);
    EXPECT_EQ(fax->disconnects.load(), 1);
    EXPECT_EQ(fax->connected.load(), 1);  // taken back right after
}

// With EnableRec 0 there is no connect in 180 s, neither on the first tick nor on the minute.
TEST_F(FaxSchedule, WithoutEnableRecTheModemIsNeverTaken) {
    doc->Settings.EnableSend = 0;
    doc->Settings.EnableRec = 0;
    Seconds(180);
    EXPECT_EQ(fax->connects.load(), 0);
}

// The 30th ten-second tick is 300 s. At 290 s nothing has run; at 300 s the periodic step, the fax
// save and both view refreshes run.
TEST_F(FrameSchedule, TenSecondStepsFireOnTheirThirtiethTick) {
    FakeFaxEngine& fax = InstallFax();
    fax.enabled = 0;  // no sending schedule in the way
    doc->MailboxViewDirty = 1;
    doc->FaxListDirty = 1;
    Seconds(290);
    EXPECT_EQ(frame->periodic, 0);
    EXPECT_EQ(fax.saves.load(), 0);
    EXPECT_EQ(console.MailboxRefreshes(), 0);
    Seconds(10);
    EXPECT_EQ(frame->periodic, 1);
    EXPECT_EQ(fax.saves.load(), 1);
    EXPECT_EQ(console.MailboxRefreshes(), 1);
    EXPECT_EQ(console.FaxListRefreshes(), 1);
    EXPECT_EQ(frame->trayRefreshes, 5);
    // The second 300 s step repeats the periodic step and the save. The mailbox is not refreshed
    // again because its dirty flag was used up by the first refresh.
    Seconds(300);
    EXPECT_EQ(frame->periodic, 2);
    EXPECT_EQ(fax.saves.load(), 2);
    EXPECT_EQ(console.MailboxRefreshes(), 1);  // nothing new to show
}

// The mailbox refresh is skipped at the 300 s step while an exchange runs. Once the flag clears,
// it comes within the next 10 s, at 330 s, not at the next 300 s step.
TEST_F(FrameSchedule, ViewRefreshWaitsForTheMailExchange) {
    doc->MailboxViewDirty = 1;
    doc->MailExchangeBusy = 1;
    Seconds(320);
    EXPECT_EQ(console.MailboxRefreshes(), 0);
    doc->MailExchangeBusy = 0;
    Seconds(10);
    EXPECT_EQ(console.MailboxRefreshes(), 1);
}

// Housekeeping runs from the 300 s step only when doc->Cache is non-null and FlagsCache has bit
// 0x01.
TEST_F(FrameSchedule, CacheHousekeepingOnlyWithTheCacheOn) {
    int housekeeping = 0;
    doc->Topics.CacheHousekeeping = [&](EngineDoc&) { ++housekeeping; };
    Seconds(300);
    EXPECT_EQ(housekeeping, 0);  // no cache
    int cacheObject = 0;
    // Any non-null address will do here, because the hook ignores its argument.
    doc->Cache = reinterpret_cast<WebCache*>(&cacheObject);
    doc->Settings.FlagsCache = 0x01;
    Seconds(300);
    EXPECT_EQ(housekeeping, 1);
    // The pointer is cleared before the local it points at goes out of scope.
    doc->Cache = nullptr;
}

// A clock text is H, HH, H:MM or HH:MM with hours 0 to 23. Texts with spaces, signs, letters,
// three-digit parts or a third field are refused.
TEST(ClockWindow, ParseClockForms) {
    struct Case {
        const char* text;
        int hours, minutes;  // -1: refused
    } cases[] = {{"7:5", 7, 5},   {"7", 7, 0},     {"07:05", 7, 5},  {"0:00", 0, 0},  {"00:00", 0, 0},
                 {"23:59", 23, 59}, {"22:00", 22, 0}, {"24:00", -1, 0}, {"7:0", -1, 0},  {"7:60", -1, 0},
                 {"", -1, 0},     {":30", -1, 0},  {"7:", -1, 0},    {"123:00", -1, 0}, {"7:005", -1, 0},
                 {" 7:05", -1, 0}, {"7:05 ", -1, 0}, {"a:05", -1, 0}, {"7:5:1", -1, 0},  {"-1:00", -1, 0}};
    // A refused text must give an empty result; otherwise both fields are checked. The text is
    // streamed so a failure names its case.
    for (const auto& c : cases) {
        auto t = ParseClock(c.text);
        if (c.hours < 0) {
            EXPECT_FALSE(t) << c.text;
        } else {
            ASSERT_TRUE(t) << c.text;
            EXPECT_EQ(t->hours, c.hours) << c.text;
            EXPECT_EQ(t->minutes, c.minutes) << c.text;
        }
    }
}

// IsInWindow counts both ends as inside (6:00 and 8:00 are inside, 18:01 is not). A from later
// than to wraps past midnight, so 10:50 to 10:10 excludes only 10:11 to 10:49.
TEST_F(FrameSchedule, WindowsAcrossMidnightAndBadTexts) {
    auto at = [](int h, int m) {
        SYSTEMTIME t{};
        t.wHour = uint16_t(h);
        t.wMinute = uint16_t(m);
        return t;
    };
    // Two counters are passed with count 2. Each case resets them to 5 and 6, so any clearing by
    // an outside time shows.
    std::atomic<int> counters[2];
    struct Case {
        const char *from, *to;
        int h, m;
        bool inside;
    } cases[] = {{"22:00", "06:00", 23, 30, true},  {"22:00", "06:00", 5, 59, true},
                 {"22:00", "06:00", 12, 0, false},  {"22:00", "06:00", 6, 0, true},
                 {"22:00", "06:00", 6, 1, false},   {"08:00", "18:00", 8, 0, true},
                 {"08:00", "18:00", 18, 1, false},  {"8:30", "8:45", 8, 40, true},
                 {"8:30", "8:45", 9, 40, false},    {"10:50", "10:10", 15, 30, true},
                 {"10:50", "10:10", 10, 30, false}, {"10:50", "10:10", 10, 55, true}};
    for (const auto& c : cases) {
        counters[0] = 5;
        counters[1] = 6;
        EXPECT_EQ(IsInWindow(doc.get(), c.from, c.to, at(c.h, c.m), counters, 2), c.inside)
            << c.from << "-" << c.to << " at " << c.h << ":" << c.m;
        EXPECT_EQ(counters[0].load(), c.inside ? 5 : 0);
        EXPECT_EQ(counters[1].load(), c.inside ? 6 : 0);
    }
    // Valid texts raise no message box.
    EXPECT_TRUE(console.MessageBoxes().empty());
    counters[0] = 5;
    // Each bad text returns false and raises one message box that contains ClockFormatMessage.
    EXPECT_FALSE(IsInWindow(doc.get(), "24:00", "06:00", at(23, 0), counters, 2));
    EXPECT_FALSE(IsInWindow(doc.get(), "22:00", "7:0", at(23, 0), counters, 2));
    EXPECT_EQ(counters[0].load(), 5);  // a bad text clears nothing
    ASSERT_EQ(console.MessageBoxes().size(), 2u);
    EXPECT_NE(console.MessageBoxes()[0].find(ClockFormatMessage()), std::string::npos);
}

}  // namespace
}  // namespace kx::test
