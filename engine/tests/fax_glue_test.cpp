// The fax queue glue: modem hand-over conditions, the start of sending passes and the port probe.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "engine/dialup/dialup_hooks.h"
#include "engine/fax/fax_glue.h"
#include "engine/tests/dialup_fixture.h"
#include "platform/serial/serial.h"

namespace kx::test {
namespace {

using FaxGlue = LineFixture;

TEST_F(FaxGlue, AcquireOnlyWhenEnabledReceivingAndThePortIsFree) {
    EXPECT_EQ(doc->AcquireFaxModem(), 0);  // no engine
    FakeFaxEngine& fax = InstallFax();
    doc->Settings.EnableRec = 1;
    // Each case changes one condition from the first. connects counts TryConnectFaxModem calls and
    // is reset per case, so every refusal is shown to happen before any connect attempt.
    struct Case {
        int enabled, enableRec, heldElsewhere, connected, expected, connects;
    } cases[] = {
        {1, 1, 0, 0, 1, 1},  // takes it
        {0, 1, 0, 0, 0, 0},  // fax engine disabled
        {1, 0, 0, 0, 0, 0},  // not receiving faxes
        {1, 1, 1, 0, 0, 0},  // the dial-up line has the port
        {1, 1, 0, 1, 0, 0},  // already held
    };
    for (const auto& c : cases) {
        fax.enabled = c.enabled;
        doc->Settings.EnableRec = uint32_t(c.enableRec);
        fax.portHeldElsewhere = c.heldElsewhere;
        fax.connected = c.connected;
        fax.connects = 0;
        EXPECT_EQ(doc->AcquireFaxModem(), c.expected);
        EXPECT_EQ(fax.connects.load(), c.connects);
    }
}

TEST_F(FaxGlue, ReleaseOnlyAnIdleModem) {
    int released = 0;
    EXPECT_EQ(doc->ReleaseFaxModemIfIdle(&released), 0);
    FakeFaxEngine& fax = InstallFax();
    fax.connected = 0;
    EXPECT_EQ(doc->ReleaseFaxModemIfIdle(&released), 1);  // free already
    // A modem that is already free counts as success, but released is not set to 1.
    EXPECT_EQ(released, 0);
    fax.connected = 1;
    fax.receivingIdle = 0;
    // A connected modem is kept while receiving is not idle or while FaxSendBusy is set.
    EXPECT_EQ(doc->ReleaseFaxModemIfIdle(&released), 0);
    fax.receivingIdle = 1;
    doc->FaxSendBusy = 1;
    EXPECT_EQ(doc->ReleaseFaxModemIfIdle(&released), 0);
    doc->FaxSendBusy = 0;
    // A null out-pointer is accepted; the modem is disconnected all the same.
    EXPECT_EQ(doc->ReleaseFaxModemIfIdle(nullptr), 1);
    EXPECT_EQ(fax.connected.load(), 0);
    fax.connected = 1;
    EXPECT_EQ(doc->ReleaseFaxModemIfIdle(&released), 1);
    EXPECT_EQ(released, 1);
    fax.enabled = 0;
    // With the engine disabled the call returns 0 even though the modem is connected.
    EXPECT_EQ(doc->ReleaseFaxModemIfIdle(&released), 0);
}

TEST_F(FaxGlue, SendingPassesStartOnlyWithAnEngineAndFullPassesInTheWindow) {
    doc->StartFaxSending(1);
    Pump();
    EXPECT_TRUE(seams.Fax().empty());  // no engine
    FakeFaxEngine& fax = InstallFax();
    // The sending window runs from 22:00 to 06:00 and so spans midnight; the fixture's noon lies
    // outside it.
    std::strcpy(doc->Settings.FaxDalle, "22:00");
    std::strcpy(doc->Settings.FaxAlle, "06:00");
    doc->FaxSendTimer[0] = 10;
    doc->FaxSendTimer[1] = 20;
    doc->StartFaxSending(0);  // noon: outside
    Pump();
    EXPECT_TRUE(seams.Fax().empty());
    // A call with 0 outside the window starts no pass, zeroes both send timers and shows no
    // message box.
    EXPECT_EQ(doc->FaxSendTimer[0].load(), 0);
    EXPECT_EQ(doc->FaxSendTimer[1].load(), 0);
    EXPECT_TRUE(console.MessageBoxes().empty());
    // An argument of 1 starts a pass even at noon and sets FaxSendMode to 1.
    doc->StartFaxSending(1);
    Pump();
    EXPECT_EQ(seams.Fax(), std::vector<int>{1});
    EXPECT_EQ(fax.FaxSendMode.load(), 1);
    // 05:59 the next morning is inside the window, so a call with 0 now starts a pass, recorded as
    // 0.
    clock.SetWall(WallAt(2001, 3, 8, 5, 59, 0));
    doc->StartFaxSending(0);
    Pump();
    EXPECT_EQ(seams.Fax(), (std::vector<int>{1, 0}));
}

// Pseudo-terminals stand in for the serial devices.
class ComProbe : public FaxGlue {
protected:
    void SetUp() override {
        FaxGlue::SetUp();
        // Each COM number is first pointed at a device path that does not exist, so only a port a
        // test maps to the pseudo-terminal can be found.
        for (int n = 1; n <= 8; ++n) SetComDevice(n, "/dev/kestrix-none-" + std::to_string(n));
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        // grantpt and unlockpt must succeed before the slave side named by ptsname can be opened
        // by the probe.
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
    }
    void TearDown() override {
        // Clearing the mappings keeps these device paths out of later tests.
        for (int n = 1; n <= 8; ++n) SetComDevice(n, "");
        close(master_);
        FaxGlue::TearDown();
    }
    int master_ = -1;
};

TEST_F(ComProbe, OnlyCom2Present) {
    SetComDevice(2, ptsname(master_));
    EngineTopicHooks hooks;
    AddDialupTopicHooks(hooks);
    doc->SetTopicHooks(hooks);
    // Filling the names with x first shows that the probe rewrites every entry, not only the one
    // it finds.
    std::memset(doc->ComPortNames, 'x', sizeof doc->ComPortNames);
    doc->ProbeComPorts();
    for (int n = 0; n < 8; ++n) EXPECT_STREQ(doc->ComPortNames[n], n == 1 ? "COM2" : "") << n;
}

TEST_F(ComProbe, NoPortsAtAll) {
    // Five bytes per name hold COMn and its terminator.
    char names[8][5];
    std::memset(names, 'x', sizeof names);
    ProbeComPortNames(names);
    for (auto& n : names) EXPECT_STREQ(n, "");
}

}  // namespace
}  // namespace kx::test
