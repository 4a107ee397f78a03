#include "hoststat/signals/signals.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/chan/chan.h"

namespace px::hoststat::signals {
namespace {

using namespace std::chrono_literals;

StopSettings settings() {
  StopSettings st;
  st.agentName = "px-hoststat";
  st.version = "1.7.919";
  // Short enough for the time-out test to wait it out in full, while helpers that return at once
  // end well before it.
  st.deadline = 300ms;
  return st;
}

TEST(Stop, HealthyStopIsCleanAndSent) {
  auto st = settings();
  std::string sentMessage;
  // Capturing a local by reference works because Stop reports "[event:sent]" only after the sender
  // has ended.
  st.sendEvent = [&](const std::string& m) { sentMessage = m; };
  st.routine = [](Signal, Progress& p) {
    p.Set("detectEventsExited");
    return true;
  };
  EXPECT_EQ(Stop(Signal::kInterrupt, st),
            "px-hoststat version 1.7.919 exiting on interrupt [event:sent] [extra:clean]\n");
  EXPECT_EQ(sentMessage, "px-hoststat 1.7.919 stopped: signal received (interrupt)");
}

TEST(Stop, OutcomesOfTheRoutine) {
  struct Case {
    ShutdownRoutine routine;
    const char* want;
  } cases[] = {
      {[](Signal, Progress&) { return false; }, "[event:sent] [extra:dirty]\n"},
      {[](Signal, Progress&) -> bool { throw std::runtime_error("x"); },
       "[event:sent] [extra:panic]\n"},
      {nullptr, "[event:sent] \n"},
  };
  for (auto& c : cases) {
    auto st = settings();
    st.sendEvent = [](const std::string&) {};
    st.routine = c.routine;
    std::string line = Stop(Signal::kTerminate, st);
    EXPECT_TRUE(line.ends_with(c.want)) << line;
    EXPECT_NE(line.find("exiting on terminated"), std::string::npos);
  }
}

TEST(Stop, DeadlineNamesTheHungStepAndTheUnsentEvent) {
  auto st = settings();
  // Both helpers outlive Stop here, so they hold the channels by shared_ptr.
  auto release = std::make_shared<chan::Chan<chan::Unit>>(1);
  // Room for two, so neither helper blocks when it reports its end.
  auto finished = std::make_shared<chan::Chan<chan::Unit>>(2);
  st.sendEvent = [release, finished](const std::string&) {
    release->Recv();
    finished->Send(chan::Unit{});
  };
  st.routine = [release, finished](Signal, Progress& p) {
    p.Set("sendToAggrExited");
    release->Recv();
    finished->Send(chan::Unit{});
    return true;
  };
  auto start = chan::Clock::now();
  std::string line = Stop(Signal::kInterrupt, st);
  // Neither helper can end before release is closed, so Stop has to use up the whole deadline.
  EXPECT_GE(chan::Clock::now() - start, 300ms);
  EXPECT_TRUE(line.ends_with("[event:timeout] [extra:timeout:sendToAggrExited]\n")) << line;
  // The detached helpers finish before the test does: one still running while the program
  // ended crashed it under Wine on a loaded machine.
  release->Close();
  // One receive for each helper; the single Close above woke them both.
  finished->Recv();
  finished->Recv();
}

}  // namespace
}  // namespace px::hoststat::signals
