#include "platform/registry/reg_text.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(RegText, EmptyTextIsEmpty) {
    auto doc = regtext::Parse("");
    EXPECT_TRUE(doc.problems.empty());
}

}  // namespace
}  // namespace kx
