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

// Runs a pass of a collector that reads a counter and a level, beside one that ends at once
// (nothing to read on this platform), which must not hold the pass up.
std::string pass(OnceFormat format, ts::Ts* second = nullptr) {
  std::vector<OnceCollector> collectors;
  collectors.push_back({"early", [](auto&, auto&, auto&) {}});
  collectors.push_back(
      {"counting", [second](chan::Chan<telemetry::Sample>& out, chan::Chan<polytick::Tick>& ticks,
                            checkin::State& st) {
         double n = 0;  // the first reading is 1, the second 2
         while (auto t = ticks.Recv()) {
           telemetry::Sample s(7, sys::stats::TickSecond(*t));
           if (second) *second = s.Timestamp;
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
  std::thread([run, collectors, format] {
    RunPass(collectors, run->out, format);
    run->done.set_value();
  }).detach();
  if (done.wait_for(10s) != std::future_status::ready) return "the pass hung";
  return run->out.str();
}

// The second reading's points, sorted.
TEST(RunPass, PrintsTheSecondReadingAndOutlivesCollectorsThatEndEarly) {
  EXPECT_EQ(pass(OnceFormat::kText), "7 os.a.level 5 g\n7 os.z.reading 2 g\n");
}

// The same reading as the page a scraper gets.
TEST(RunPass, PrintsThePrometheusPage) {
  ts::Ts second = 0;
  const std::string page = pass(OnceFormat::kPrometheus, &second);
  const std::string ms = std::to_string(static_cast<std::int64_t>(second) * 1000);
  EXPECT_EQ(page,
            "# HELP os_a_level Agent point os.a.level\n"
            "# TYPE os_a_level gauge\n"
            "os_a_level{host_id=\"7\"} 5 " +
                ms +
                "\n"
                "# HELP os_z_reading Agent point os.z.reading\n"
                "# TYPE os_z_reading gauge\n"
                "os_z_reading{host_id=\"7\"} 2 " +
                ms + "\n");
}

}  // namespace
}  // namespace px::hoststat
