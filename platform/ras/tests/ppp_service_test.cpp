// The pppd service against a scripted stand-in for the dial program: it writes the link's pid file
// naming the loopback interface (which has an IPv4 address), exits like pppd on a busy line, or never
// gets an address.
#include "platform/ras/ppp_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

// Shell script run as the dial program, taking the entry name, a mode and the run folder as its
// three arguments. It first writes run/leak if descriptor 57 is open in its own process. busy
// exits with status 8. connected and noaddr write a pid file holding the script's own pid and an
// interface name, then exec sleep, so that pid stays the live process; noaddr names an interface
// that has no address. Any other mode exits 1.
const char kStandIn[] = R"(#!/bin/sh
entry=$1; mode=$2; run=$3
[ -e /proc/$$/fd/57 ] && echo leaked > "$run/leak"
case $mode in
  busy) exit 8 ;;
  connected) printf '%s\nlo\n' $$ > "$run/ppp-$entry.pid"; exec sleep 600 ;;
  noaddr) printf '%s\nkxnone0\n' $$ > "$run/ppp-$entry.pid"; exec sleep 600 ;;
esac
exit 1
)";

class PppServiceTest : public ::testing::Test {
protected:
    // Makes a fresh folder under KESTRIX_TEST_TMP, or /tmp when that is unset or empty, with
    // peers/isp as the only phonebook entry, an empty run folder for pid files, and the script;
    // mkdtemp fills in the XXXXXX so runs do not share files.
    void SetUp() override {
        const char* base = getenv("KESTRIX_TEST_TMP");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ras.XXXXXX";
        mkdir(base && *base ? base : "/tmp", 0755);
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        mkdir((dir_ + "/peers").c_str(), 0755);
        mkdir((dir_ + "/run").c_str(), 0755);
        std::ofstream(dir_ + "/peers/isp") << "/dev/ttyS0 115200\n";
        std::ofstream(dir_ + "/standin.sh") << kStandIn;
    }
    void TearDown() override { (void)!system(("rm -rf '" + dir_ + "'").c_str()); }

    PppConfig Config(const std::string& mode, uint32_t timeoutMs = 10000) {
        PppConfig c;
        c.peersDir = dir_ + "/peers";
        c.runDir = dir_ + "/run";
        // The service replaces {entry} with the entry name, so the script receives the entry as
        // $1, the mode as $2 and the run folder as $3.
        c.dialCommand = "/bin/sh " + dir_ + "/standin.sh {entry} " + mode + " " + c.runDir;
        c.dialTimeoutMs = timeoutMs;
        return c;
    }
    std::string dir_;
};

// Each case fails with its own error: an unknown or path-escaping entry name, a dial command that
// cannot be found, and a missing peers folder. The handle starts at 77, which shows that a failed
// Dial writes 0 to it.
TEST_F(PppServiceTest, MissingEntryOrDialProgramFailsWithAClearError) {
    PppRasService ras(Config("connected"));
    HRASCONN h = 77;
    EXPECT_EQ(ras.Dial("nosuch", &h, {}), RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ras.Dial("../peers/isp", &h, {}), RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);

    PppConfig noPppd = Config("connected");
    noPppd.dialCommand = "kestrix-no-such-dialer call {entry}";
    PppRasService ras2(noPppd);
    EXPECT_EQ(ras2.Dial("isp", &h, {}), RAS_ERROR_NO_DIAL_PROGRAM);

    PppConfig noPeers = Config("connected");
    noPeers.peersDir = dir_ + "/missing";
    PppRasService ras3(noPeers);
    EXPECT_TRUE(ras3.PhonebookEntries().empty());
    EXPECT_EQ(ras3.Dial("isp", &h, {}), RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
}

// Exit status 8 becomes RAS_ERROR_LINE_BUSY, the callback sees only the states up to
// ConnectDevice, and no connection stays listed.
TEST_F(PppServiceTest, BusyLineEndsTheDialWithTheBusyError) {
    PppRasService ras(Config("busy"));
    std::vector<uint32_t> states;
    HRASCONN h = 0;
    EXPECT_EQ(ras.Dial("isp", &h, [&](uint32_t s, uint32_t) { states.push_back(s); }), RAS_ERROR_LINE_BUSY);
    EXPECT_EQ(states, (std::vector<uint32_t>{RASCS_OpenPort, RASCS_PortOpened, RASCS_ConnectDevice}));
    EXPECT_TRUE(ras.EnumConnections(10).empty());
}

TEST_F(PppServiceTest, DialHangUpAndNoInheritedDescriptors) {
    // A descriptor without close-on-exec must not reach the dial program.
    const int devnull = open("/dev/null", O_RDONLY);
    // dup2 gives the new descriptor no close-on-exec flag, so only the service's own spawning
    // keeps it from the script, which would otherwise write run/leak.
    ASSERT_EQ(dup2(devnull, 57), 57);
    close(devnull);
    PppRasService ras(Config("connected"));
    EXPECT_EQ(ras.PhonebookEntries(), std::vector<std::string>{"isp"});
    std::vector<uint32_t> states;
    HRASCONN h = 0;
    ASSERT_EQ(ras.Dial("isp", &h, [&](uint32_t s, uint32_t) { states.push_back(s); }), 0);
    close(57);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(states.front(), RASCS_OpenPort);
    EXPECT_EQ(states.back(), RASCS_Connected);
    EXPECT_EQ(access((dir_ + "/run/leak").c_str(), F_OK), -1);
    EXPECT_EQ(ras.GetPppIpAddress(h), std::optional<uint32_t>(0x7F000001));

    auto conns = ras.EnumConnections(10);
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].handle, h);
    EXPECT_EQ(conns[0].entryName, "isp");
    HRASCONN again = 0;
    // A second dial of an entry that is already up is refused instead of starting another dial
    // program.
    EXPECT_EQ(ras.Dial("isp", &again, {}), RAS_ERROR_PORT_ALREADY_OPEN);

    // exec sleep kept the script's pid, so the pid in the file is the process that HangUp has to
    // end.
    const auto pid = ppp::ReadPidFile(dir_ + "/run/ppp-isp.pid")->pid;
    EXPECT_EQ(ras.HangUp(h), 0);
    EXPECT_FALSE(ppp::ProcessAlive(pid));
    EXPECT_TRUE(ras.EnumConnections(10).empty());
    EXPECT_EQ(ras.HangUp(h), RAS_ERROR_INVALID_HANDLE);
}

// Killing the dial program after Dial has returned must reach the line event sink as
// RASCS_Disconnected. The drop arrives after the kill, not during it, so events are guarded by a
// mutex and awaited for up to 20 seconds.
TEST_F(PppServiceTest, DroppedLineReachesTheSink) {
    PppRasService ras(Config("connected"));
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<HRASCONN, uint32_t>> events;
    ras.SetLineEventSink([&](HRASCONN h, uint32_t state, uint32_t) {
        std::lock_guard lk(mu);
        events.push_back({h, state});
        cv.notify_all();
    });
    HRASCONN h = 0;
    ASSERT_EQ(ras.Dial("isp", &h, {}), 0);
    kill(ppp::ReadPidFile(dir_ + "/run/ppp-isp.pid")->pid, SIGTERM);
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return !events.empty(); }));
    EXPECT_EQ(events[0], std::make_pair(h, uint32_t(RASCS_Disconnected)));
    lk.unlock();
    EXPECT_TRUE(ras.EnumConnections(10).empty());
}

TEST_F(PppServiceTest, NoAddressWithinTheTimeOutStopsTheDialProgram) {
    // The script names an interface with no address, so the dial fails with the timeout after 300
    // ms. The pid file stays, but its process must be gone.
    PppRasService ras(Config("noaddr", 300));
    std::vector<uint32_t> states;
    HRASCONN h = 0;
    EXPECT_EQ(ras.Dial("isp", &h, [&](uint32_t s, uint32_t) { states.push_back(s); }), RAS_ERROR_PPP_TIMEOUT);
    EXPECT_EQ(states.back(), RASCS_Projected);
    const auto pf = ppp::ReadPidFile(dir_ + "/run/ppp-isp.pid");
    ASSERT_TRUE(pf);
    EXPECT_FALSE(ppp::ProcessAlive(pf->pid));
}

TEST_F(PppServiceTest, LinksOfOtherProgramsAreListedOnceAndStaleOnesNot) {
    const std::string run = dir_ + "/run/";
    // These pid files look as if other programs wrote them, and they use this test's own pid so
    // they count as running.
    std::ofstream(run + "ppp-Office.pid") << getpid() << "\nlo\n";
    std::ofstream(run + "ppp0.pid") << getpid() << "\n";           // the same link's unit file
    std::ofstream(run + "ppp-Gone.pid") << 0x3FFFFFF0 << "\nppp9\n";  // no such process
    std::ofstream(run + "ppp-Junk.pid") << "not a pid\n";
    std::ofstream(run + "pppx.pid") << getpid() << "\n";
    PppRasService ras(Config("connected"));
    // Only Office is listed: the unit file with the same pid is not a second link, and the dead,
    // unreadable and oddly named files are skipped.
    auto conns = ras.EnumConnections(10);
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].entryName, "Office");
    EXPECT_EQ(ras.GetPppIpAddress(conns[0].handle), std::optional<uint32_t>(0x7F000001));
    EXPECT_EQ(ras.EnumConnections(10)[0].handle, conns[0].handle);  // stable handle
    EXPECT_TRUE(ras.EnumConnections(0).empty());
}

TEST(PppPidFile, MalformedFilesAreRefused) {
    const char* base = getenv("KESTRIX_TEST_TMP");
    std::string path = std::string(base && *base ? base : "/tmp") + "/pidfile." + std::to_string(getpid());
    mkdir(base && *base ? base : "/tmp", 0755);
    // A pid of -1 marks text that must be refused: an empty file, a non-number, a negative number,
    // or a value too big for pid_t. A missing final newline and CRLF endings are accepted, and an
    // over-long interface name is dropped while the pid is kept.
    struct Case {
        const char* text;
        pid_t pid;
        const char* ifname;
    } cases[] = {{"", -1, ""},          {"abc\n", -1, ""},         {"-5\n", -1, ""},
                 {"99999999999\n", -1, ""}, {"123", 123, ""},      {"123\nppp0\n", 123, "ppp0"},
                 {"123\r\nppp0\r\n", 123, "ppp0"}, {"123\naaaaaaaaaaaaaaaaaaaaaaaaa\n", 123, ""}};
    for (const auto& c : cases) {
        std::ofstream(path) << c.text;
        auto pf = ppp::ReadPidFile(path);
        if (c.pid < 0) {
            EXPECT_FALSE(pf) << c.text;
        } else {
            ASSERT_TRUE(pf) << c.text;
            EXPECT_EQ(pf->pid, c.pid);
            EXPECT_EQ(pf->ifname, c.ifname);
        }
    }
    unlink(path.c_str());
    // A pid file that no longer exists reads as no pid file.
    EXPECT_FALSE(ppp::ReadPidFile(path));
}

}  // namespace
}  // namespace kx
