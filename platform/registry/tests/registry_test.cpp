#include "platform/registry/registry.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(Registry, MissingValueIsNotFound) {
    Registry reg;
    RegKey k;
    ASSERT_EQ(reg.CreateKey("Software\\Vasker\\Orvane", &k), ERROR_SUCCESS);
    uint32_t size = 4, type = 0;
    uint8_t buf[4];
    EXPECT_EQ(reg.QueryValue(k, "Timeout", &type, buf, &size), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace kx
