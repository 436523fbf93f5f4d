/*
 * Tests port-name mapping and SerialPort exclusivity against a pseudo-terminal slave registered as
 * COM2. Each test gets a fresh lock folder under $KESTRIX_TEST_TMP or /tmp, and both the lock
 * folder and COM2 point into the fixture; TearDown resets both process-wide settings for later
 * tests. The tests cover refusal with code 5 of a second open by name or by path, takeover of
 * stale lock files, kernel locks without a lock folder, refusal of missing and non-terminal
 * devices, and probing without claiming.
 */
#include "platform/serial/serial.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

TEST(ComNames, MapToDevices) {
    struct Case {
        const char* name;
        const char* device;
    } cases[] = {{"COM1", "/dev/ttyS0"}, {"com8", "/dev/ttyS7"}, {"Com3", "/dev/ttyS2"}, {"COM9", ""},
                 {"COM0", ""},           {"COM10", ""},          {"COM", ""},           {"", ""},
                 {"LPT1", ""},           {"/dev/ttyUSB0", "/dev/ttyUSB0"}};
    // This also covers the length and digit checks: COM10 has five characters, and COM0 and COM9
    // fall outside 1..8.
    for (const auto& c : cases) EXPECT_EQ(ComDevicePath(c.name), c.device) << c.name;
    SetComDevice(4, "/dev/ttyACM0");
    EXPECT_EQ(ComDevicePath("COM4"), "/dev/ttyACM0");
    // An empty device clears the override, so COM4 falls back to its default.
    SetComDevice(4, "");
    EXPECT_EQ(ComDevicePath("COM4"), "/dev/ttyS3");
    SetComDevice(9, "/dev/x");  // out of range: ignored
    EXPECT_EQ(ComDevicePath("COM9"), "");
}

// A pseudo-terminal stands in for the modem's serial device.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        // ptsname returns a static buffer that later calls may overwrite, so it is copied into a
        // string at once.
        slave_ = ptsname(master_);
        const char* base = getenv("KESTRIX_TEST_TMP");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/serial.XXXXXX";
        // Creates the base folder if it is absent; the result is not checked, so an existing
        // folder is simply kept.
        mkdir(base && *base ? base : "/tmp", 0755);
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        lockDir_ = tmpl;
        SetSerialLockDir(lockDir_);
        SetComDevice(2, slave_);
    }
    void TearDown() override {
        // These settings are process-wide, so they are restored before the next test.
        SetComDevice(2, "");
        SetSerialLockDir("");
        close(master_);
        (void)!system(("rm -rf '" + lockDir_ + "'").c_str());
    }
    int master_ = -1;
    std::string slave_;
    std::string lockDir_;
};

TEST_F(SerialPortTest, OpenIsExclusiveAndLeavesAUucpLock) {
    SerialPort a;
    ASSERT_EQ(a.Open("COM2"), 0);
    EXPECT_EQ(a.device(), slave_);
    const std::string lock = SerialLockPath(slave_);
    // rfind starting at position 0 checks only the prefix.
    EXPECT_EQ(lock.rfind(lockDir_ + "/LCK..", 0), 0u);
    std::ifstream in(lock);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    char expected[16];
    // Uses the same format as the lock writer, so the lock file must hold this process's pid.
    snprintf(expected, sizeof expected, "%10d\n", int(getpid()));
    EXPECT_EQ(text, expected);

    SerialPort b;
    EXPECT_EQ(b.Open("COM2"), 5);
    // Both names resolve to one lock file, held by this live process, so the open is refused.
    EXPECT_EQ(b.Open(slave_), 5);  // the same device by path
    a.Close();
    EXPECT_NE(access(lock.c_str(), F_OK), 0);
    // Succeeds because a.Close removed the lock file and released flock and TIOCEXCL.
    EXPECT_EQ(b.Open("COM2"), 0);
    SerialPort moved = std::move(b);
    EXPECT_TRUE(moved.isOpen());
    // The move leaves the source closed, so only moved releases the port.
    EXPECT_FALSE(b.isOpen());
}

TEST_F(SerialPortTest, StaleLocksAreTakenOverLiveOnesAreNot) {
    const std::string lock = SerialLockPath(slave_);
    std::ofstream(lock) << "1073741800\n";  // no such process
    SerialPort a;
    EXPECT_EQ(a.Open("COM2"), 0);
    a.Close();
    std::ofstream(lock) << "garbage";
    // Unparsable text counts as stale and is replaced.
    EXPECT_EQ(a.Open("COM2"), 0);
    a.Close();
    std::ofstream(lock) << "         1\n";  // held by a live process (init)
    EXPECT_EQ(a.Open("COM2"), 5);
    unlink(lock.c_str());
}

TEST_F(SerialPortTest, WithoutALockFolderTheKernelLocksStillHold) {
    // In a folder that does not exist, the exclusive create fails with ENOENT, so Open goes on
    // without a lock file.
    SetSerialLockDir(lockDir_ + "/none");
    SerialPort a, b;
    EXPECT_EQ(a.Open("COM2"), 0);
    // b is refused by the flock and TIOCEXCL from a's open.
    EXPECT_EQ(b.Open("COM2"), 5);
}

TEST_F(SerialPortTest, MissingAndNonTerminalDevicesAreRefused) {
    SerialPort a;
    EXPECT_EQ(a.Open("COM9"), 2);
    EXPECT_EQ(a.Open("/dev/kestrix-none"), 2);
    // /dev/null exists but fails tcgetattr, giving 6; the failure path removes its lock file.
    EXPECT_EQ(a.Open("/dev/null"), 6);
    EXPECT_FALSE(a.isOpen());
    // A refused open leaves no lock behind.
    EXPECT_NE(access(SerialLockPath("/dev/null").c_str(), F_OK), 0);
}

TEST_F(SerialPortTest, ProbeFindsTerminalsOnly) {
    EXPECT_TRUE(ProbeSerialPort("COM2"));
    SerialPort a;
    ASSERT_EQ(a.Open("COM2"), 0);
    // Under TIOCEXCL the probe's open can fail with EBUSY, which still counts as present.
    EXPECT_TRUE(ProbeSerialPort("COM2"));  // present while in use
    EXPECT_FALSE(ProbeSerialPort("/dev/null"));
    EXPECT_FALSE(ProbeSerialPort("/dev/kestrix-none"));
    EXPECT_FALSE(ProbeSerialPort("COM9"));
}

}  // namespace
}  // namespace kx
