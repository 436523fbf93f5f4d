#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "platform/sync/timed_mutex.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(CriticalSection, ReentersOnTheSameThread) {
    CriticalSection cs;
    CriticalSectionGuard a(cs);
    CriticalSectionGuard b(cs);
    SUCCEED();
}

}  // namespace
}  // namespace kx
