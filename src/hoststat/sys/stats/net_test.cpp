/*
 * Runs the network collector against a scripted call layer and checks what it sends, what it tells
 * check-in, what it logs and whether it closes its query. A test sets the failures on a fakeNet,
 * then run() turns second offsets into ticks, hands the fake's calls to the collector and returns
 * the samples sent. The callbacks point back into the fake, so it must outlive the run, and its
 * counters are read afterwards. Set-up warnings go to the general log, while failures on a tick go
 * to the back-off lines.
 */
#include "hoststat/sys/stats/net.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "hoststat/checkin/recording_state.h"
#include "hoststat/sys/stats/net_test_log.h"
#include "testing/collector/collector_run.h"

namespace px::sys::stats {
namespace {

constexpr std::int64_t kT0 = 1700000000;

polytick::Tick at(std::int64_t unix) { return polytick::Tick(std::chrono::seconds(unix)); }

// A call layer with one interface, "Ethernet", whose value on row i is 100 * (i + 1); counter
// handles are 100 + row. Statuses are scripted.
struct fakeNet {
  // Any other value makes the open fail, and the query handle is then 0 instead of 77.
  std::uint32_t openStatus = 0;
  std::map<std::string, std::uint32_t> addStatus;  // by path; 0 when absent
  std::deque<std::uint32_t> collectStatus;         // one per collection, priming first; 0 after
  bool tcp4 = true, tcp6 = true, ip4 = true, ip6 = true;
  int closes = 0;
  int collections = 0;

  // The callbacks capture this and read the scripted fields when they are called, so the fake must
  // neither move nor be destroyed while the returned calls are in use.
  NetCalls calls() {
    NetCalls c;
    c.Pdh.PdhOpenQuery = [this] { return w32::PdhQuery{openStatus, openStatus ? 0u : 77u}; };
    c.Pdh.PdhAddCounter = [this](w32::HANDLE q, const std::string& path) {
      EXPECT_EQ(q, 77u);
      // Looks with count first, because indexing an absent path would insert it.
      const std::uint32_t st = addStatus.count(path) ? addStatus[path] : 0;
      for (std::size_t i = 0; i < kNetStats.size(); ++i) {
        // A failed add yields handle 0, which the array read below refuses as lying outside 100 to
        // 103. That is how a counter missing at set-up becomes an unreadable row on a tick.
        if (path == kNetStats[i].name) return w32::PdhCounter{st, st ? 0 : 100 + i};
      }
      return w32::PdhCounter{w32::kPdhCstatusNoCounter, 0};
    };
    c.Pdh.PdhCollectQueryData = [this](w32::HANDLE) {
      // Counted before the status is chosen, so failed collections are included.
      ++collections;
      // The suffix matters: both returns of the lambda must deduce the same unsigned type.
      if (collectStatus.empty()) return 0u;
      const std::uint32_t st = collectStatus.front();
      collectStatus.pop_front();
      return st;
    };
    c.Pdh.PdhGetFormattedCounterArray = [](w32::HANDLE h) {
      w32::PdhCounterArray a;
      if (h < 100 || h >= 100 + kNetStats.size()) {
        a.Status = w32::kPdhInvalidHandle;
        return a;
      }
      w32::PDH_FMT_COUNTERVALUE_ITEM eth, total;
      eth.Name = "Ethernet";
      // Handle 100 gives 100 and handle 103 gives 400.
      eth.Item.Value = 100.0 * static_cast<double>(h - 99);
      total.Name = "_Total";
      // Far larger than the interface values, so a total that wrongly included it would be
      // obvious.
      total.Item.Value = 1e9;
      a.Items = {eth, total};
      a.ItemCount = 2;
      return a;
    };
    c.Pdh.PdhCloseQuery = [this](w32::HANDLE q) {
      EXPECT_EQ(q, 77u);
      ++closes;
      return 0u;
    };
    c.GetTcpStatisticsEx = [this](bool v6) {
      w32::TcpStatistics s;
      s.Ok = v6 ? tcp6 : tcp4;
      // Different values per family let a sum tell who took part: 10 is both, 4 is IPv4 alone. The
      // IP values 40 and 60 work the same way.
      if (s.Ok) s.Stats.InSegs = v6 ? 6 : 4;
      return s;
    };
    c.GetIpStatisticsEx = [this](bool v6) {
      w32::IpStatistics s;
      s.Ok = v6 ? ip6 : ip4;
      if (s.Ok) s.Stats.InReceives = v6 ? 60 : 40;
      return s;
    };
    return c;
  }
};

// Runs the collector over ticks at kT0 + each offset and returns what it sent.
std::vector<telemetry::Sample> run(fakeNet& fake, const std::vector<int>& offsets,
                                   checkin::RecordingState& state, testing::LogLines& lines,
                                   bool tcpIpStats = true) {
  std::vector<polytick::Tick> ticks;
  for (int o : offsets) ticks.push_back(at(kT0 + o));
  const NetCalls calls = fake.calls();
  return testing::RunCollector(
      ticks, state,
      [&](auto& out, auto& in, auto& st) {
        GetNetStatus(out, 5, in, st, tcpIpStats, calls, BackOffLine(lines));
      },
      3 * offsets.size() + 1);
}

// Offsets 0 to n - 1, one tick a second.
std::vector<int> seconds(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

using History = std::vector<std::pair<std::string, std::string>>;

TEST(GetNetStatus, ThreeSamplesATickInOrder) {
  fakeNet fake;
  checkin::RecordingState state;
  testing::LogLines lines;
  auto sent = run(fake, {0, 1}, state, lines);
  ASSERT_EQ(sent.size(), 6u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].Host, 5u);
    // Integer division groups the samples by tick: indexes 0 to 2 belong to the first, 3 to 5 to
    // the second.
    EXPECT_EQ(sent[i].Timestamp, kT0 + static_cast<int>(i / 3));
  }
  EXPECT_EQ(sent[0].Get("os.net.ethernet.rx_packets"), 100);
  // Row 3 holds the sent bytes, hence 100 * 4; the fake's "_Total" item is not added.
  EXPECT_EQ(sent[0].Get("os.net.tx_bytes"), 400);
  EXPECT_EQ(sent[1].Get("os.netstat.tcp.insegs"), 10);
  EXPECT_EQ(sent[2].Get("os.netstat.ip.inreceives"), 100);
  // One report a tick, although three samples are sent.
  EXPECT_EQ(state.History(), (History{{"OK", ""}, {"OK", ""}}));
  EXPECT_TRUE(lines.Lines().empty());
  EXPECT_EQ(fake.collections, 3);  // priming and one a tick
  EXPECT_EQ(fake.closes, 1);
}

TEST(GetNetStatus, TcpAndIpSwitchedOff) {
  fakeNet fake;
  checkin::RecordingState state;
  testing::LogLines lines;
  auto sent = run(fake, {0}, state, lines, false);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].Has("os.net.rx_packets"));
}

// A family that cannot be read adds nothing to the sum, and the sample still goes out with the
// IPv4 values.
TEST(GetNetStatus, OneFamilyFailingSendsTheOtherAndBacksOff) {
  fakeNet fake;
  fake.tcp6 = false;
  fake.ip6 = false;
  checkin::RecordingState state;
  testing::LogLines lines;
  // Eighteen ticks end at second 17, just far enough for the fourth log line. The gaps between the
  // lines are 3, 5 and 9 seconds.
  auto sent = run(fake, seconds(18), state, lines);
  ASSERT_EQ(sent.size(), 3u * 18);
  EXPECT_EQ(sent[1].Get("os.netstat.tcp.insegs"), 4);
  EXPECT_EQ(sent[2].Get("os.netstat.ip.inreceives"), 40);
  // Logged at 0, 3, 8 and 17 seconds: four lines for each family logger.
  EXPECT_EQ(lines.Count("QueryTcp6Status: operation failed."), 4);
  EXPECT_EQ(lines.Count("QueryIp6Status: operation failed."), 4);
  // Four lines from each of the two loggers, so no other logger wrote anything.
  EXPECT_EQ(lines.Lines().size(), 8u);
}

// With neither family readable there is no TCP sample at all, so the IP sample directly follows
// the interface sample. Three lines tell of it: one for each failed read and one for having
// nothing to parse.
TEST(GetNetStatus, BothFamiliesFailing) {
  fakeNet fake;
  fake.tcp4 = fake.tcp6 = false;
  checkin::RecordingState state;
  testing::LogLines lines;
  auto sent = run(fake, {0}, state, lines);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].Has("os.net.rx_packets"));
  EXPECT_TRUE(sent[1].Has("os.netstat.ip.inreceives"));
  EXPECT_EQ(lines.Count("ParseTcpStatus: No stats available to parse."), 1);
  EXPECT_EQ(lines.Count("QueryTcpStatus: operation failed."), 1);
  EXPECT_EQ(lines.Count("QueryTcp6Status: operation failed."), 1);
}

TEST(GetNetStatus, FailedCollectionSkipsOnlyTheInterfaceSample) {
  fakeNet fake;
  // The first status answers the priming collection, so the failure falls on the first tick and
  // the second tick succeeds. That leaves 2 + 3 = 5 samples.
  fake.collectStatus = {0, w32::kPdhInvalidData, 0};
  checkin::RecordingState state;
  testing::LogLines lines;
  auto sent = run(fake, {0, 1}, state, lines);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_TRUE(sent[0].Has("os.netstat.tcp.insegs"));
  // The first sample of the second tick, after the two that the first tick sent.
  EXPECT_TRUE(sent[2].Has("os.net.rx_packets"));
  // No check-in report for the failed collection.
  EXPECT_EQ(state.History(), (History{{"OK", ""}}));
  EXPECT_EQ(lines.Count("QueryNetStatus: "), 1);
}

// The first three cases give up the interface counters for good. In the last one a later counter
// is missing, the query stays in use, and each tick then fails at the row without a handle.
TEST(GetNetStatus, SetUpFailures) {
  const std::string first = kNetStats[0].name, third = kNetStats[2].name;
  struct Case {
    const char* name;
    std::uint32_t openStatus;
    std::map<std::string, std::uint32_t> addStatus;
    // Status of the collection made at set-up, before the first tick.
    std::uint32_t primeStatus;
    std::string warning;  // in the one warning logged
    int closes;
    bool interfaces;  // the interface counters are read on the ticks
  };
  const Case cases[] = {
      {"open fails",
       w32::kPdhInvalidArgument,
       {},
       0,
       "PdhOpenQuery failed: A required argument",
       0,
       false},
      {"first counter cannot be added",
       0,
       {{first, w32::kPdhCstatusNoCounter}},
       0,
       "Error adding Performance counter " + first +
           ": The specified counter could not be found.\nVerify that provider is enabled with "
           "LODCTR /Q\nA corrupted db can be repaired with LODCTR /R",
       1,
       false},
      {"priming fails",
       0,
       {},
       w32::kPdhInvalidData,
       "Error collecting data from Performance counters: Unimplemented error, code 0xC0000BC6",
       1,
       false},
      {"a later counter cannot be added",
       0,
       {{third, w32::kPdhCstatusNoObject}},
       0,
       "Error adding Performance counter " + third + ": The specified object is not found",
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before the run, since the set-up warning goes to the general log and not to the
    // back-off lines.
    testing::LogCapture log;
    fakeNet fake;
    fake.openStatus = c.openStatus;
    fake.addStatus = c.addStatus;
    // A single entry, used up by priming if set-up gets that far; later collections return 0.
    fake.collectStatus = {c.primeStatus};
    checkin::RecordingState state;
    testing::LogLines backOff;
    auto sent = run(fake, {0}, state, backOff);
    // Fatal on a mismatch, because the next line indexes the first entry.
    ASSERT_EQ(log->Lines().size(), 1u);
    const std::string line = log->Lines()[0];
    EXPECT_NE(line.find("[WARN]"), std::string::npos) << line;
    EXPECT_NE(line.find(c.warning), std::string::npos) << line;
    // A query that never opened is not closed; in the other cases it is closed exactly once.
    EXPECT_EQ(fake.closes, c.closes);
    // TCP and IP samples go on every tick whatever became of the interface counters.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].Has("os.netstat.tcp.insegs"));
    EXPECT_TRUE(sent[1].Has("os.netstat.ip.inreceives"));
    if (c.interfaces) {
      // The row without a handle cannot be read: no interface sample, check-in Error.
      EXPECT_EQ(state.History(), (History{{"Error", ""}, {"Error", ""}}));
      EXPECT_EQ(backOff.Lines(),
                std::vector<std::string>{"ParseNetStatus: The handle is not a valid PDH object."});
    } else {
      // Given up at set-up: no collection on the ticks, nothing more told to check-in.
      EXPECT_EQ(state.History(), (History{{"Error", ""}}));
      // After a priming failure the one collection is the priming itself. In the other two cases
      // set-up stopped before it.
      EXPECT_EQ(fake.collections, c.primeStatus != 0 ? 1 : 0);
      EXPECT_TRUE(backOff.Lines().empty());
    }
  }
}

// With the interface counters given up and TCP and IP switched off there is nothing left to
// collect, so two ticks bring no sample and no report beyond the one from set-up.
TEST(GetNetStatus, SetUpFailureWithTcpAndIpSwitchedOffEndsTheCollector) {
  testing::LogCapture log;
  fakeNet fake;
  fake.addStatus = {{kNetStats[0].name, w32::kPdhCstatusNoCounter}};
  checkin::RecordingState state;
  testing::LogLines lines;
  auto sent = run(fake, {0, 1}, state, lines, false);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(state.History(), (History{{"Error", ""}}));
  EXPECT_EQ(fake.closes, 1);
}

}  // namespace
}  // namespace px::sys::stats
