#include "base/exit.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace px {
namespace {

void reportCode(int code) { std::fprintf(stderr, "hook saw %d\n", code); }

TEST(ExitDeathTest, TellsTheHookTheCodeBeforeTheProcessEnds) {
  EXPECT_EXIT(
      {
        SetExitHook(reportCode);
        Exit(5);
      },
      ::testing::ExitedWithCode(5), "hook saw 5");
}

}  // namespace
}  // namespace px
