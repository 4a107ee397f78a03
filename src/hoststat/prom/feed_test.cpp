#include "hoststat/prom/feed.h"

#include <gtest/gtest.h>

namespace px::prom {
namespace {

using std::chrono::minutes;

// The page follows the tap: each sample's points, the endpoint's own counters once a second,
// and series that stop leave after a while; the feed ends when the tap closes.
TEST(FeedPage, KeepsThePageCurrentAndEndsWithTheTap) {
  sampletap::Tap tap;
  auto out = tap.Attach("prometheus", 3);
  Mapper mapper;
  Page page;
  // The clock as the feed reads it, once per sample: the third sample comes six minutes on.
  int reads = 0;
  std::vector<std::uint64_t> heard;
  FeedSettings settings;
  settings.host = 9;
  settings.agentName = "px-hoststat";
  settings.scrapes = [] { return std::uint64_t{5}; };
  settings.onSecond = [&](std::uint64_t dropped) { heard.push_back(dropped); };
  settings.now = [&] {
    return Page::Clock::time_point{} + (++reads >= 3 ? minutes(6) : minutes(0));
  };

  auto publish = [&](ts::Ts second, const char* name) {
    telemetry::Sample s(9, second);
    s.Add(name, 1, telemetry::kGauge);
    tap.Publish(s);
  };
  publish(100, "os.ps.short_lived.count");
  publish(100, "os.cpu.util_pml");
  publish(101, "os.cpu.util_pml");
  publish(102, "os.cpu.util_pml");  // the queue holds three: this copy is lost, and counted
  tap.Close();
  FeedPage(*out, mapper, page, settings);

  std::string text;
  page.Render(Format::kText, text);
  EXPECT_EQ(text.find("short_lived"), std::string::npos) << text;
  EXPECT_NE(text.find("os_cpu_util_ratio{host_id=\"9\"} 0.001 101000\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("agents_prometheus_dropped_samples_total{agent=\"px_hoststat\",host_id="
                      "\"9\"} 1 101000\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("agents_prometheus_scrapes_total{agent=\"px_hoststat\",host_id=\"9\"} 5"),
            std::string::npos)
      << text;
  EXPECT_EQ(heard, (std::vector<std::uint64_t>{1, 1}));
}

TEST(RenderSamples, ThePageOfAFewSamples) {
  std::vector<telemetry::Sample> samples(2, telemetry::Sample(3, 50));
  samples[0].Add("os.mem.bytes_free", 10, telemetry::kGauge);
  samples[1].Add("os.net.eth0.rx_bytes", 20, telemetry::kGauge);
  std::string out;
  RenderSamples(samples, Format::kOpenMetrics, out);
  EXPECT_EQ(out,
            "# HELP os_mem_free_bytes Physical memory available\n"
            "# TYPE os_mem_free_bytes gauge\n"
            "os_mem_free_bytes{host_id=\"3\"} 10 50\n"
            "# HELP os_net_rx_bytes_per_second Bytes received per second\n"
            "# TYPE os_net_rx_bytes_per_second gauge\n"
            "os_net_rx_bytes_per_second{host_id=\"3\",interface=\"eth0\"} 20 50\n"
            "# EOF\n");
}

}  // namespace
}  // namespace px::prom
