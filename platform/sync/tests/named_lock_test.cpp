#include "platform/sync/named_lock.h"
#include "platform/base/tests/test_dir.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(NamedLock, SecondHolderIsRefused) {
    test::TempDir d;
    NamedLock a("QVMBXENV", d.path()), b("QVMBXENV", d.path());
    EXPECT_TRUE(a.TryLock());
    EXPECT_FALSE(b.TryLock());
}

}  // namespace
}  // namespace kx
