#include "hoststat/main/once.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "hoststat/sys/stats/calls.h"

namespace px::hoststat {
namespace {

using namespace std::chrono_literals;

// The second reading's points, sorted; a collector that ends at once (nothing to read on this
// platform) does not hold the pass up.
TEST(RunPass, PrintsTheSecondReadingAndOutlivesCollectorsThatEndEarly) {
  std::vector<OnceCollector> collectors;
  collectors.push_back({"early", [](auto&, auto&, auto&) {}});
  collectors.push_back({"counting", [](chan::Chan<telemetry::Sample>& out,
                                       chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
                          double n = 0;
                          while (auto t = ticks.Recv()) {
                            telemetry::Sample s(7, sys::stats::TickSecond(*t));
                            s.Add("os.z.reading", ++n, telemetry::kGauge);
                            s.Add("os.a.level", 5, telemetry::kGauge);
                            out.Send(std::move(s));
                            st.Ok();
                          }
                        }});
  // A pass that hangs is left behind rather than joined, so that the test fails instead.
  struct Run {
    std::ostringstream out;
    std::promise<void> done;
  };
  auto run = std::make_shared<Run>();
  std::future<void> done = run->done.get_future();
  std::thread([run, collectors] {
    RunPass(collectors, run->out);
    run->done.set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the pass hung";
  EXPECT_EQ(run->out.str(), "7 os.a.level 5 g\n7 os.z.reading 2 g\n");
}

}  // namespace
}  // namespace px::hoststat
