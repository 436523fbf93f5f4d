/*
 * Checks that errno and getaddrinfo codes map to the Winsock- and Win32-style numbers callers
 * compare against, and that the last-error value is held per thread.
 */
#include "platform/base/errors.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>
#include <thread>

namespace kx {
namespace {

TEST(Errors, SocketErrnoMapsToTheNumbersCallersCompare) {
    struct Case {
        int err;
        int want;
    } cases[] = {
        {0, 0},
        {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},
        {EINPROGRESS, 10035},
        {EADDRINUSE, 10048},
        {EACCES, 10013},
        {EADDRNOTAVAIL, 10049},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065},
        {EINVAL, 10022},
        {EINTR, 10004},
        {EMSGSIZE, 10040},
    };
    // EWOULDBLOCK, EAGAIN and EINPROGRESS all map to 10035, and EPIPE shares 10054 with
    // ECONNRESET.
    for (const Case& c : cases) EXPECT_EQ(WsaErrorFromErrno(c.err), c.want) << "errno " << c.err;
    // EIO is not in the table; the only rule for it is a nonzero result.
    EXPECT_NE(WsaErrorFromErrno(EIO), 0) << "an unmapped errno must not read as success";
    EXPECT_EQ(WsaErrorFromGai(EAI_NONAME), 11001);
    EXPECT_EQ(Win32ErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Win32ErrorFromErrno(EEXIST), ERROR_FILE_EXISTS);
}

// The new thread starts with 0, and its SetLastError(2) must not reach the main thread's 234.
TEST(Errors, LastErrorBelongsToEachThread) {
    SetLastError(234);
    std::thread t([] {
        EXPECT_EQ(GetLastError(), 0);
        SetLastError(2);
    });
    t.join();
    EXPECT_EQ(GetLastError(), 234);
}

}  // namespace
}  // namespace kx
