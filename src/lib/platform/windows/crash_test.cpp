#include "platform/crash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace px::platform {
namespace {

[[noreturn]] void reportAndExit(unsigned code, const void* at) {
  std::fprintf(stderr, "crash 0x%08X at %p\n", code, at);
  std::fflush(stderr);
  std::_Exit(125);
}

// A fault nothing handles reaches the report with its code (and neither Wine's crash debugger
// nor the system's error reporting gets it).
TEST(CrashHandlerDeathTest, AnAccessViolationReachesTheReport) {
  EXPECT_EXIT(
      {
        InstallCrashHandler(reportAndExit);
        *static_cast<volatile int*>(nullptr) = 1;
      },
      ::testing::ExitedWithCode(125), "crash 0xC0000005 at");
}

}  // namespace
}  // namespace px::platform
