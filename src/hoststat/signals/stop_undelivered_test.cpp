// A stop that runs out of time says what it leaves undelivered; one that finishes does not ask.

#include <gtest/gtest.h>

#include <memory>

#include "core/chan/chan.h"
#include "hoststat/signals/signals.h"
#include "testing/base/log_capture.h"

namespace px::hoststat::signals {
namespace {

using namespace std::chrono_literals;

// Runs the same stop twice, first with a routine that returns at once and then with one that
// blocks. The sender returns at once in both, so only the routine decides whether the warning
// appears.
TEST(StopUndelivered, WarnedOnlyWhenTheRoutineRunsOutOfTime) {
  px::testing::LogCapture logs;
  auto release = std::make_shared<chan::Chan<chan::Unit>>(1);
  auto finished = std::make_shared<chan::Chan<chan::Unit>>(1);
  for (bool hangs : {false, true}) {
    SCOPED_TRACE(hangs ? "hangs" : "finishes");
    // Without this, lines from the first run could be taken for the second's.
    logs->Clear();
    int asked = 0;
    StopSettings st;
    st.agentName = "px-hoststat";
    st.version = "1.7.919";
    st.deadline = 300ms;
    st.sendEvent = [](const std::string&) {};
    // Stop calls this on the test's own thread before it returns, so a plain counter held by
    // reference is enough.
    st.undelivered = [&asked] {
      ++asked;
      return std::string("12 readings still queued are lost");
    };
    // Captured by value, since the hung routine is still running after this iteration's locals are
    // gone.
    st.routine = [hangs, release, finished](Signal, Progress& p) {
      p.Set("sendToAggrExited");
      if (hangs) {
        release->Recv();
        finished->Send(chan::Unit{});
      }
      return true;
    };
    const std::string line = Stop(Signal::kInterrupt, st);
    EXPECT_EQ(asked, hangs ? 1 : 0);
    const std::string logged = logs->Text();
    // One comparison covers both runs: the warning must be there when the routine hangs and absent
    // when it finishes.
    EXPECT_EQ(logged.find("[WARN]") != std::string::npos &&
                  logged.find("12 readings still queued are lost\n") != std::string::npos,
              hangs)
        << logged;
    EXPECT_EQ(line.ends_with("[extra:timeout:sendToAggrExited]\n"), hangs) << line;
  }
  // The hung routine finishes before the test does.
  release->Close();
  finished->Recv();
}

}  // namespace
}  // namespace px::hoststat::signals
