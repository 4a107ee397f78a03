/*
 * Checks the mapper from the outside, through the points and keys it gives, and then the table of
 * rules it relies on. The naming test runs one point at a time through a mapper of its own, while
 * the tests of sums and hosts keep one mapper across calls, because what it remembers is what they
 * check. Time is passed in by hand, so forgetting is tested without waiting. The last test walks
 * the table itself and holds it to what the mapper and the page expect of a rule.
 */
#include "hoststat/prom/mapper.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace px::prom {
namespace {

using telemetry::Sample;

// One point going in and the single series expected out of it; `value` is in the unit of the
// point's name, `want` in base units.
struct Case {
  const char* name;
  std::uint8_t type;
  double value;
  const char* family;
  std::vector<Label> labels;  // host_id="42" comes with every series
  double want;
  Kind kind;
};

// Label vectors are compared element by element, so the expected ones need the mapper's order:
// "disk" sorts before "host_id", "program" after it.
std::vector<Label> withHost(std::vector<Label> labels) {
  labels.push_back({"host_id", "42"});
  std::sort(labels.begin(), labels.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return labels;
}

TEST(Mapper, NamesLabelsUnitsAndKinds) {
  const Kind C = Kind::kCounter, G = Kind::kGauge;
  // For names in the table the rule decides the kind, not the type letter: currestab comes as 'd'
  // and is a gauge, dropped_ticks comes as 'g' and is a counter. Units follow the rule too: 532.5
  // per mille becomes 0.5325, and 2400 MHz becomes 2.4e9 hertz. Some rows pin which rule wins,
  // such as "socket" read as an interface name in one and as part of the fixed name in another.
  const Case cases[] = {
      {"os.cpu.user_us", 'd', 2'500'000, "os_cpu_user_seconds_total", {}, 2.5, C},
      {"os.cpu.util_pml", 'g', 532.5, "os_cpu_util_ratio", {}, 0.5325, G},
      {"os.cpu.freq_mhz", 'g', 2400, "os_cpu_freq_hertz", {}, 2.4e9, G},
      {"os.mem.bytes_free", 'g', 1024, "os_mem_free_bytes", {}, 1024, G},
      {"os.mem.percent_used", 'g', 25, "os_mem_used_ratio", {}, 0.25, G},
      {"os.disk.sda.write_tput", 'g', 12, "os_disk_writes_per_second", {{"disk", "sda"}}, 12, G},
      {"os.disk.write_tput", 'g', 12, "os_disk_all_writes_per_second", {}, 12, G},
      {"os.disk.sda.total_io_us",
       'd',
       3e6,
       "os_disk_io_time_seconds_total",
       {{"disk", "sda"}},
       3,
       C},
      {"os.disk.0_c_.tput", 'd', 7, "os_disk_ios_total", {{"disk", "0_c_"}}, 7, C},
      {"os.disk._.bytes_used", 'g', 4096, "os_disk_used_bytes", {{"drive", "_"}}, 4096, G},
      {"os.disk.c_.percent_free", 'g', 50, "os_disk_free_ratio", {{"drive", "c_"}}, 0.5, G},
      {"os.disk.bytes_total", 'g', 8192, "os_disk_all_total_bytes", {}, 8192, G},
      {"os.net.eth0.rx_bytes",
       'g',
       1500,
       "os_net_rx_bytes_per_second",
       {{"interface", "eth0"}},
       1500,
       G},
      {"os.net.socket.rx_bytes",
       'g',
       1,
       "os_net_rx_bytes_per_second",
       {{"interface", "socket"}},
       1,
       G},
      {"os.net.tx_packets", 'g', 3, "os_net_all_tx_packets_per_second", {}, 3, G},
      {"os.net.socket.state.time_wait",
       'g',
       9,
       "os_net_socket_connections",
       {{"state", "time_wait"}},
       9,
       G},
      {"os.net.socket.port.p443",
       'g',
       5,
       "os_net_socket_port_connections",
       {{"port", "443"}},
       5,
       G},
      {"os.netstat.tcp.insegs", 'd', 100, "os_netstat_tcp_insegs_total", {}, 100, C},
      {"os.netstat.tcp.currestab", 'd', 4, "os_netstat_tcp_currestab", {}, 4, G},
      {"os.netstat.ip.fragoks", 'd', 2, "os_netstat_ip_fragoks_total", {}, 2, C},
      {"os.ps.sshd.bytes_resident_mem",
       'g',
       5e6,
       "os_ps_resident_mem_bytes",
       {{"program", "sshd"}},
       5e6,
       G},
      {"os.ps.explorer_exe.user_us",
       'g',
       250'000,
       "os_ps_user_seconds_per_second",
       {{"program", "explorer_exe"}},
       0.25,
       G},
      {"os.ps.sshd.count", 'g', 3, "os_ps_processes", {{"program", "sshd"}}, 3, G},
      {"os.totals.ps.count", 'g', 300, "os_totals_ps_processes", {}, 300, G},
      {"agents.px_hoststat.processes.tracked.count",
       'g',
       10,
       "agents_processes_tracked",
       {{"agent", "px_hoststat"}},
       10,
       G},
      {"agents.px_hoststat.api.total.req_count",
       'd',
       6,
       "agents_api_requests_total",
       {{"agent", "px_hoststat"}},
       6,
       C},
      {"agents.px_hoststat.api.hosts.bytes_sent",
       'd',
       600,
       "agents_api_endpoint_sent_bytes_total",
       {{"agent", "px_hoststat"}, {"endpoint", "hosts"}},
       600,
       C},
      {"agents.px_hoststat.slow_task.dropped_ticks",
       'g',
       2,
       "agents_task_dropped_ticks_total",
       {{"agent", "px_hoststat"}, {"task", "slow_task"}},
       2,
       C},
      {"agents.px_hoststat.remote_write.dropped_samples",
       'd',
       7,
       "agents_remote_write_dropped_samples_total",
       {{"agent", "px_hoststat"}},
       7,
       C},
      {"aws.aws_ec2.cpu_credit_balance.max",
       'g',
       144,
       "aws_ec2_cpu_credit_balance",
       {{"statistic", "max"}},
       144,
       G},
      // Names the table does not know keep their components and their type's kind.
      {"os.new.thing", 'g', 1, "os_new_thing", {}, 1, G},
      {"os.new.events", 'd', 1, "os_new_events_total", {}, 1, C},
      {"os.new.wait", 't', 1.5e9, "os_new_wait_seconds", {}, 1.5, G},
      {"os.odd?.name", 'g', 1, "os_odd__name", {}, 1, G},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(42, 1000);
    s.Add(c.name, c.value, c.type);
    // A fresh mapper for each case, so no series or sum carries over from the row before.
    Mapper m;
    const std::vector<Point> got = m.Points(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].family, c.family);
    EXPECT_EQ(got[0].labels, withHost(c.labels));
    // Scaling multiplies by factors such as 0.001 that binary floating point cannot hold exactly,
    // so the comparison allows a few last-digit steps.
    EXPECT_DOUBLE_EQ(got[0].value, c.want);
    EXPECT_EQ(got[0].kind, c.kind);
    // Second 1000 of the sample, in milliseconds.
    EXPECT_EQ(got[0].timestampMs, 1'000'000);
  }
}

// A count since the previous reading becomes a counter that adds the counts up, per series;
// a forgotten series starts again from zero.
TEST(Mapper, CountsAddUpPerSeries) {
  using std::chrono::minutes;
  const Mapper::Clock::time_point t0{};
  // Ten minutes instead of the default hour, so that the gap between minutes 2 and 14 is long
  // enough to forget a series.
  Mapper m(minutes(10));
  // Sends one count at the given time and returns the running sum; at(0) throws if the mapper gave
  // no point.
  auto value = [&](const char* name, double count, Mapper::Clock::time_point at) {
    Sample s(42, 1);
    s.Add(name, count, telemetry::kCount);
    return m.Points(s, at).at(0).value;
  };
  EXPECT_EQ(value("agents.px_hoststat.metrics_sent.count", 30, t0), 30);
  EXPECT_EQ(value("agents.px_hoststat.metrics_sent.count", 12, t0 + minutes(1)), 42);
  // Another point name has its own sum: 1, not 43.
  EXPECT_EQ(value("agents.all.api.total.req_count", 1, t0 + minutes(1)), 1);
  // A zero adds nothing to the 42 but still counts as a reading, which moves the series' last
  // sighting to minute 2.
  EXPECT_EQ(value("agents.px_hoststat.metrics_sent.count", 0, t0 + minutes(2)), 42);
  EXPECT_EQ(value("agents.all.api.total.req_count", 2, t0 + minutes(8)), 3);
  // metrics_sent was last seen at minute 2; by minute 14 it is forgotten, req_count is not.
  EXPECT_EQ(value("agents.px_hoststat.metrics_sent.count", 5, t0 + minutes(14)), 5);
  // Last seen at minute 8, six minutes ago and within the ten, so the sum goes on from 3 to 4.
  EXPECT_EQ(value("agents.all.api.total.req_count", 1, t0 + minutes(14)), 4);
}

// Outside data in label values is escaped; the same point name from another host is another
// series.
TEST(Mapper, LabelTextAndHosts) {
  std::string out;
  // Covers the three escaped characters in one value; an empty value keeps its label and its
  // quotes.
  AppendLabels(out, {{"a", "x\"y\\z\nw"}, {"b", ""}});
  EXPECT_EQ(out, R"({a="x\"y\\z\nw",b=""})");

  Mapper m;
  Sample one(1, 5), two(2, 5);
  one.Add("os.ps.sshd.count", 1, 'g');
  two.Add("os.ps.sshd.count", 2, 'g');
  std::vector<std::string> keys;
  // The key is copied because the series does not outlive the next call here: the second host's
  // point has the same name and replaces it in the mapper.
  auto keep = [&](const Series& s, double, std::int64_t) { keys.push_back(s.key); };
  m.Map(one, keep);
  m.Map(two, keep);
  EXPECT_EQ(keys, (std::vector<std::string>{R"(os_ps_processes{host_id="1",program="sshd"})",
                                            R"(os_ps_processes{host_id="2",program="sshd"})"}));
}

// Every row can be reached (no earlier row hides it), names are valid Prometheus names, counters
// end in _total, and rows that share a family agree on its type and text.
TEST(Families, TableIsConsistent) {
  // Table names go onto the page as they stand, without passing through MetricName, so the table
  // itself has to keep to the allowed characters.
  const std::regex valid("[a-zA-Z_:][a-zA-Z0-9_:]*");
  std::map<std::string, const Family*> seen;
  for (const Rule& r : Rules()) {
    SCOPED_TRACE(std::string(r.pattern));
    std::string name(r.pattern);
    // Puts a sample component in place of each '%', so "a.%.b" becomes "a.9.b", a name the row
    // should match. The loop ends because the replacement holds no '%'.
    for (std::size_t at; (at = name.find('%')) != std::string::npos;) name.replace(at, 1, "9");
    std::vector<std::string> taken;
    // Compares addresses: an equal-looking row earlier in the table would still fail, since it
    // would take the name first.
    EXPECT_EQ(FindRule(name, taken), &r);
    // The mapper pairs components with label names and stops at the shorter list, so a mismatch
    // would lose a label without any error.
    EXPECT_EQ(taken.size(), r.labels.size());
    EXPECT_TRUE(std::regex_match(r.family.name, valid));
    const bool total = r.family.name.ends_with("_total");
    // Checked both ways: a counter without the suffix fails, and so does a gauge with it.
    EXPECT_EQ(total, r.family.kind == Kind::kCounter);
    EXPECT_FALSE(r.family.help.empty());
    // emplace keeps the first family stored under a name, so each later row is compared with that
    // one.
    auto [it, fresh] = seen.emplace(r.family.name, &r.family);
    if (!fresh) {
      EXPECT_EQ(it->second->kind, r.family.kind);
      EXPECT_EQ(it->second->help, r.family.help);
    }
  }
}

}  // namespace
}  // namespace px::prom
