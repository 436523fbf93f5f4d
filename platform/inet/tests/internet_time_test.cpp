#include "platform/inet/internet_time.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(InternetTime, FormatsRfc1123) {
    SYSTEMTIME st{1994, 11, 0, 6, 8, 49, 37, 0};
    EXPECT_EQ(FormatRfc1123(st), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace kx
