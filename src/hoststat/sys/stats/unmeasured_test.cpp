/*
 * Checks that both placeholder collectors return at once and leave nothing behind: no consumed
 * tick, sample, check-in entry or subscription.
 */
#include "hoststat/sys/stats/unmeasured.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hoststat/checkin/recording_state.h"
#include "log/log.h"

namespace px::sys::stats {
namespace {

class Lines : public log::Sink {
 public:
  void WriteLine(std::string_view line) override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.emplace_back(line);
  }
  // Returns a copy made under the lock, so a caller can look through it while other threads go on
  // logging.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(GetLoadavg, LogsAndReturnsWithoutTakingATick) {
  auto lines = std::make_shared<Lines>();
  log::SetOutput(lines);
  log::SetLevel(log::DEBUG);
  chan::Chan<polytick::Tick> ticks(1);
  // A tick is waiting in the queue so that a collector that read one would be noticed by the
  // TryRecv below.
  ASSERT_TRUE(ticks.Send(polytick::Tick{}));
  chan::Chan<telemetry::Sample> out(1);
  checkin::RecordingState state;

  GetLoadavg(out, 1, ticks, state);

  // The log output and level are global, so they are reset before the assertions: a failing ASSERT
  // returns from the test at once.
  log::SetOutput(log::StderrSink());
  log::SetLevel(log::INFO);
  ASSERT_EQ(lines->Get().size(), 1u);
  const std::string line = lines->Get()[0];
  EXPECT_NE(line.find("[DEBUG] "), std::string::npos) << line;
  EXPECT_NE(line.find(" GetLoadavg unimplemented\n"), std::string::npos) << line;
  EXPECT_TRUE(ticks.TryRecv());  // still there
  EXPECT_FALSE(out.TryRecv());
  EXPECT_TRUE(state.History().empty());
}

TEST(GetCpusFreq, SubscribesAndLeavesAtOnce) {
  auto source = std::make_shared<polytick::ManualTickSource>();
  auto ticker = polytick::NewWithSource(source);
  GetCpusFreq(*ticker);
  EXPECT_FALSE(ticker->IsSubscribed("GetCpusFreq"));
  // Nothing holds the ticker back from finishing.
  ticker->Stop();
  chan::Unit u;
  // The time limit makes a ticker that never finishes fail the test instead of hanging it.
  EXPECT_EQ(ticker->FinishCh().RecvFor(u, std::chrono::seconds(10)), chan::RecvStatus::kClosed);
}

}  // namespace
}  // namespace px::sys::stats
