/*
 * Unit checks of the dialing pieces that need no dial program: bounded error texts, entry-name
 * checks, {entry} substitution, the mapping from the dial program's wait status to errors, and the
 * scripted service that plays busy, connected and dropped lines.
 */
#include "platform/ras/ppp_service.h"
#include "platform/ras/scripted_ras.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace kx {
namespace {

TEST(RasErrors, EveryCodeHasABoundedText) {
    EXPECT_EQ(RasErrorText(0), "");
    // The list mixes known codes with others such as 4242, and each code must still get a text of
    // at most 200 characters.
    for (int code : {6, 602, 623, 628, 629, 631, 633, 676, 691, 718, 734, 901, 902, 903, 1003, 1255, 4242}) {
        const std::string t = RasErrorText(code);
        EXPECT_FALSE(t.empty()) << code;
        EXPECT_LE(t.size(), 200u) << code;
    }
    EXPECT_NE(RasErrorText(RAS_ERROR_NO_DIAL_PROGRAM).find("pppd"), std::string::npos);
    EXPECT_NE(RasErrorText(1003).find("3"), std::string::npos);
}

TEST(PppPieces, EntryNamesCannotLeaveThePeersFolder) {
    EXPECT_TRUE(ppp::ValidEntryName("provider"));
    EXPECT_TRUE(ppp::ValidEntryName("My ISP"));
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc/passwd"}) EXPECT_FALSE(ppp::ValidEntryName(bad)) << bad;
    // Names of 256 characters, and names with an embedded NUL, are refused as well as path forms.
    EXPECT_FALSE(ppp::ValidEntryName(std::string(256, 'a')));
    EXPECT_FALSE(ppp::ValidEntryName(std::string("a\0b", 3)));
}

TEST(PppPieces, DialArgumentsReplaceEveryEntryMark) {
    EXPECT_EQ(ppp::DialArguments("pppd call {entry} linkname {entry} nodetach", "isp"),
              (std::vector<std::string>{"pppd", "call", "isp", "linkname", "isp", "nodetach"}));
    // An entry name with blanks stays one argument, and a mark inside an argument is replaced too.
    EXPECT_EQ(ppp::DialArguments("/x/dial \"--name={entry}\" {entry}", "My ISP"),
              (std::vector<std::string>{"/x/dial", "--name=My ISP", "My ISP"}));
    // Substitution is a single pass, so an entry name that itself contains the mark is not
    // expanded again.
    EXPECT_EQ(ppp::DialArguments("dial {entry}", "{entry}"), (std::vector<std::string>{"dial", "{entry}"}));
}

TEST(PppPieces, ExitStatusesMapToDialErrors) {
    struct Case {
        int exitCode;
        int error;
    } cases[] = {{0, RAS_ERROR_REMOTE_DISCONNECTION}, {5, RAS_ERROR_USER_DISCONNECTION},
                 {6, RAS_ERROR_PORT_NOT_AVAILABLE},   {7, RAS_ERROR_PORT_NOT_AVAILABLE},
                 {8, RAS_ERROR_LINE_BUSY},            {10, RAS_ERROR_PPP_NEGOTIATION},
                 {11, RAS_ERROR_AUTHENTICATION_FAILURE}, {19, RAS_ERROR_AUTHENTICATION_FAILURE},
                 {16, RAS_ERROR_PORT_DISCONNECTED},   {2, RAS_ERROR_DIAL_PROGRAM_EXIT + 2}};
    // Shifting by 8 puts the exit code where a wait status holds it. Codes without a meaning of
    // their own map to RAS_ERROR_DIAL_PROGRAM_EXIT plus the code, as 2 shows.
    for (const auto& c : cases) EXPECT_EQ(ppp::DialExitError(c.exitCode << 8), c.error) << c.exitCode;
    // A status that records a signal death rather than an exit counts as a user disconnection.
    EXPECT_EQ(ppp::DialExitError(9 /* killed by SIGKILL */), RAS_ERROR_USER_DISCONNECTION);
}

TEST(ScriptedRas, BusyThenConnectedThenDropped) {
    ScriptedRasService ras;
    // The first two dials report a busy line and leave the handle at 0; the third dial connects.
    ras.BusyThenConnect(2);
    std::vector<std::pair<HRASCONN, uint32_t>> events;
    ras.SetLineEventSink([&](HRASCONN h, uint32_t state, uint32_t) { events.push_back({h, state}); });
    HRASCONN h = 0;
    EXPECT_EQ(ras.Dial("Provider", &h, {}), RAS_ERROR_LINE_BUSY);
    EXPECT_EQ(ras.Dial("Provider", &h, {}), RAS_ERROR_LINE_BUSY);
    EXPECT_EQ(h, 0u);
    std::vector<uint32_t> states;
    EXPECT_EQ(ras.Dial("Provider", &h, [&](uint32_t s, uint32_t) { states.push_back(s); }), 0);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(states.back(), RASCS_Connected);
    EXPECT_EQ(ras.EnumConnections(10).size(), 1u);
    EXPECT_EQ(ras.Dial("Other", &h, {}), RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    const HRASCONN up = ras.EnumConnections(10)[0].handle;
    // DropLine calls the sink before it returns, so the event can be checked at once. The dial of
    // the unknown entry also counts, which gives 4 attempts.
    ras.DropLine(up);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(up, uint32_t(RASCS_Disconnected)));
    EXPECT_TRUE(ras.EnumConnections(10).empty());
    EXPECT_EQ(ras.dialAttempts(), 4);
}

}  // namespace
}  // namespace kx
