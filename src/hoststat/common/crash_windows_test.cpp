#include "hoststat/common/crash.h"

#include <gtest/gtest.h>

namespace px::common {
namespace {

// A fault nothing handles ends the process with 125 and a FATAL line naming it (and neither 0,
// which Wine's crash debugger can leave, nor 3, the missing-token code).
TEST(CrashHandlerDeathTest, AnAccessViolationExits125WithAFatalLine) {
  EXPECT_EXIT(
      {
        InstallCrashHandler();
        *static_cast<volatile int*>(nullptr) = 1;
      },
      ::testing::ExitedWithCode(125), "FATAL.*PANIC: unhandled exception 0xC0000005");
}

}  // namespace
}  // namespace px::common
