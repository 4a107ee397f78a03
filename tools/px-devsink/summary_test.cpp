#include "summary.h"

#include <gtest/gtest.h>

namespace px::devsink {
namespace {

TEST(Summary, ReadingsInAPersonsUnits) {
  struct Case {
    const char* name;
    char type;
    double value;
    std::optional<double> perSecond;
    const char* shown;
  } cases[] = {
      {"os.cpu.util_pml", 'g', 273.18, {}, "27.3%"},
      {"os.cpu.util_pml", 'g', 1000, {}, "100%"},
      {"os.mem.percent_used", 'g', 2.6445, {}, "2.6%"},
      {"os.disk._.percent_free", 'g', 0.123, {}, "0.12%"},
      {"os.mem.bytes_free", 'g', 24602054656, {}, "23462 MiB"},
      {"os.mem.bytes_used", 'g', 3.5 * 1024 * 1024, {}, "3.5 MiB"},
      {"os.net.rx_bytes", 'g', 2048, {}, "2 KiB/s"},
      {"os.disk.vda.read_tput", 'g', 0, {}, "0 KiB/s"},
      {"os.disk.vda.tput", 'd', 1.5e6, 512000, "500 KiB/s"},
      {"os.disk.vda.tput", 'd', 1.5e6, {}, "-"},  // the first point of a total: no rate yet
      {"agents.all.api.total.bytes_sent", 'c', 947, {}, "0.92 KiB"},
      {"os.cpu.user_us", 'd', 2.3e10, 450000, "0.45 cpu-s/s"},
      {"os.cpu.steal_us", 'd', 3e6, 0, "0 cpu-s/s"},
      {"os.mem.pages_swapped_in", 'd', 40, 12, "12/s"},
      {"os.cpu.loadavg_1m", 'g', 0.46, {}, "0.46"},
      {"agents.px_hoststat.processes.tracked.count", 'g', 10, {}, "10"},
      {"os.netstat.tcp.currestab", 'g', 1234.4, {}, "1234"},
      {"os.ps.x.cpu", 'g', -0.0001, {}, "0"},
      {"os.ps.x.sys_us", 'g', 1770000, {}, "1770 ms"},
  };
  for (const auto& c : cases) {
    Reading r{static_cast<std::uint8_t>(c.type), c.value, 1, c.perSecond};
    EXPECT_EQ(FormatReading(c.name, r), c.shown) << c.name << " " << c.value;
  }
}

TEST(Summary, Families) {
  for (auto [name, family] : std::initializer_list<std::pair<const char*, const char*>>{
           {"os.cpu.util_pml", "os.cpu"},
           {"os.disk.vda.tput", "os.disk"},
           {"agents.px_hoststat.dropped_ticks", "agents"},
           {"agents.all.api.total.req_count", "agents"},
           {"aws.aws_ec2.cpu_credit_balance.max", "aws.aws_ec2"},
           {"single", "single"},
           {"two.parts", "two"},
       }) {
    EXPECT_EQ(FamilyOf(name), family) << name;
  }
}

// A line per family with its points per second over the interval and the values a person looks
// at first (the shallowest names for a family without such a list); running totals shown as the
// rate between their last two points.
TEST(Summary, LinesPerFamily) {
  Summary s;
  s.Add("os.cpu.util_pml", 'g', 100, 500);
  s.Add("os.cpu.user_us", 'd', 100, 1e6);
  s.Add("os.cpu.util_pml", 'g', 101, 123);
  s.Add("os.cpu.user_us", 'd', 101, 1.25e6);
  s.Add("os.cpu.user_us", 'd', 99, 0);  // a late older point changes nothing
  for (int i = 0; i < 10; i++) s.Add("os.ps.p" + std::to_string(i) + ".cpu", 'g', 101, i);
  s.Add("os.ps.count", 'g', 101, 10);
  auto lines = s.Lines(5);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  os.cpu          1 pts/s  util_pml=12.3% user_us=0.25 cpu-s/s");
  EXPECT_EQ(lines[1],
            "  os.ps         2.2 pts/s  count=10 p0.cpu=0 p1.cpu=1 p2.cpu=2 p3.cpu=3 p4.cpu=4 "
            "(+5 more)");
  // The next interval counts afresh; the latest values stay.
  s.Add("os.cpu.user_us", 'd', 102, 1.0e6);  // a total that started again: no rate
  lines = s.Lines(5);
  EXPECT_EQ(lines[0], "  os.cpu        0.2 pts/s  util_pml=12.3% user_us=-");
  EXPECT_EQ(lines[1].substr(0, 25), "  os.ps           0 pts/s");
}

}  // namespace
}  // namespace px::devsink
