/*
 * Drives the back-off with made-up times, so an hour of failures runs without waiting. A recorder
 * replaces the logger's output and notes the second of each line, and the tests compare those
 * seconds with the expected schedule. One test keeps the real WARN logger and reads the captured
 * log.
 */
#include "hoststat/sys/explogger/explogger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "testing/base/log_capture.h"

namespace px::sys::explogger {
namespace {

using std::chrono::seconds;

// An arbitrary instant standing for t = 0.
const Time kT0 = Time(seconds(1'781'000'000));

struct Recorder {
  std::vector<std::string> lines;
  std::vector<int> at;  // seconds after kT0 of each logged line
};

// The logger keeps references to r and now, so both must outlive the returned state. It reads now
// when a line is logged, so the caller has to update it before each call.
expLoggerState recording(Recorder& r, const int& now) {
  expLoggerState s = NewWarnLogger("QueryDiskStatus:");
  s.logger = [&r, &now](const std::string& prefix, const std::string& text) {
    r.lines.push_back(prefix + " " + text);
    r.at.push_back(now);
  };
  return s;
}

TEST(ExpLogger, FailingEverySecondIsLoggedWithDoublingGapsUpTo1024s) {
  Recorder r;
  int now = 0;
  expLoggerState s = recording(r, now);
  for (now = 0; now <= 3100; ++now) s.Error(kT0 + seconds(now), Error("boom"));

  // Each gap is the wait plus one second, because a failure exactly at the end of the wait is not
  // logged. After 0 the wait ends at 2, so 3 is logged; then 3 + 4 = 7 gives 8. From 1031 on the
  // wait stays at 1024: 2056, 3081.
  const std::vector<int> want = {0, 3, 8, 17, 34, 67, 132, 261, 518, 1031, 2056, 3081};
  EXPECT_EQ(r.at, want);
  EXPECT_EQ(s.failCount, 10);
  // Failures that are not logged count too: one for each second from 0 to 3100.
  EXPECT_EQ(s.totalFailCount, 3101u);
  EXPECT_EQ(r.lines.front(), "QueryDiskStatus: boom");
}

TEST(ExpLogger, SuccessMakesTheNextFailureLogAtOnce) {
  struct Case {
    const char* name;
    std::function<bool(expLoggerState&, Time)> succeed;
  };
  // Three ways to start over, which must all have the same effect.
  const Case cases[] = {
      {"VerifyNoError", [](expLoggerState& s, Time t) { return s.VerifyNoError(t, Error()); }},
      {"VerifySuccess", [](expLoggerState& s, Time t) { return s.VerifySuccess(t, true); }},
      {"Reset",
       [](expLoggerState& s, Time) {
         s.Reset();
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    int now = 0;
    expLoggerState s = recording(r, now);
    for (now = 0; now < 10; ++now) s.Error(kT0 + seconds(now), Error("x"));
    ASSERT_EQ(r.at, (std::vector<int>{0, 3, 8}));
    now = 10;
    EXPECT_TRUE(c.succeed(s, kT0 + seconds(now)));
    EXPECT_EQ(s.failCount, 0);
    // The line at 8 set a wait until 16, so a line at 11 proves that the success cleared it.
    now = 11;
    s.Error(kT0 + seconds(now), Error("x"));
    // Logged at once, and the back-off starts from its first gap again.
    for (now = 12; now <= 14; ++now) s.Error(kT0 + seconds(now), Error("x"));
    // The new wait runs from 11 to 13, so the next line comes at 14.
    EXPECT_EQ(r.at, (std::vector<int>{0, 3, 8, 11, 14}));
    // 10 failures before the success, 1 at 11 and 3 after it: the reset leaves the total alone.
    EXPECT_EQ(s.totalFailCount, 14u);
  }
}

TEST(ExpLogger, VerifyReportsFailureAndLogsThroughTheWarnLogger) {
  testing::LogCapture sink;
  expLoggerState s = NewWarnLogger("ParseDiskStatus:");
  EXPECT_FALSE(s.VerifySuccess(kT0, false));
  // Five seconds on, past the first 2 s wait; an earlier failure would be counted but not logged.
  EXPECT_FALSE(s.VerifyNoError(kT0 + seconds(5), Error("The handle is not a valid PDH object.")));

  const std::string text = sink->Text();
  EXPECT_NE(text.find("[WARN] pid["), std::string::npos) << text;
  EXPECT_NE(text.find("ParseDiskStatus: operation failed.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ParseDiskStatus: The handle is not a valid PDH object.\n"),
            std::string::npos)
      << text;
}

TEST(ExpLogger, FailureExactlyAtTheEndOfTheWaitIsNotYetLogged) {
  Recorder r;
  int now = 0;
  expLoggerState s = recording(r, now);
  s.Error(kT0, Error("x"));
  now = 2;
  s.Error(kT0 + seconds(2), Error("x"));
  EXPECT_EQ(r.at.size(), 1u);
  // Half a second past the end of the wait is strictly after it.
  s.Error(kT0 + std::chrono::milliseconds(2500), Error("x"));
  EXPECT_EQ(r.at.size(), 2u);
}

}  // namespace
}  // namespace px::sys::explogger
