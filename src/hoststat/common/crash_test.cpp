#include "hoststat/common/crash.h"

#include <gtest/gtest.h>

namespace px::common {
namespace {

// A reported fault ends the process with 125 and a FATAL line naming it (neither 0, which
// Wine's crash debugger can leave, nor 3, the missing-token code).
TEST(CrashReportDeathTest, ExitsWith125AndAFatalLine) {
  EXPECT_EXIT(detail::ReportCrash(0xC0000005, nullptr), ::testing::ExitedWithCode(125),
              "FATAL.*PANIC: unhandled exception 0xC0000005");
}

}  // namespace
}  // namespace px::common
