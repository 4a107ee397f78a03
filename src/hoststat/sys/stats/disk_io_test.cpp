/*
 * Checks the disk-I/O collector from its parts up to the whole loop. Hand-built counter arrays go
 * straight into the parser, and a sequence of running totals goes through one series object. The
 * complete collector then runs on a scripted counter table, which lets each set-up call or tick
 * collection fail on demand, and is judged by its samples, state history, log text and the number
 * of closed queries. A last test repeats the set-up failures against the platform's real counters.
 * Expected log texts are matched literally, so rewording a message breaks these tests.
 */
#include "hoststat/sys/stats/disk_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "hoststat/checkin/recording_state.h"
#include "log/log.h"
#include "testing/base/log_capture.h"
#include "testing/base/wine.h"
#include "testing/collector/collector_run.h"

namespace px::sys::stats {
namespace {

using Items = std::vector<std::pair<std::string, double>>;

// A nonzero status makes the reading count as unreadable. Items keep their order and duplicates,
// which the case of two names scrubbing alike relies on: the later value has to arrive last.
w32::PdhCounterArray array(const Items& items, std::uint32_t status = 0) {
  w32::PdhCounterArray a;
  a.Status = status;
  for (const auto& [name, value] : items) {
    w32::PDH_FMT_COUNTERVALUE_ITEM item;
    item.Name = name;
    item.Item.Value = value;
    a.Items.push_back(item);
  }
  a.ItemCount = static_cast<std::uint32_t>(a.Items.size());
  return a;
}

// Names are lower-cased and a run of other characters becomes one underscore: "1 D: E:" gives
// "1_d_e_", where the colon and the space after D collapse together. "_Total" gives the name
// without a disk part.
TEST(ParseDiskStatusWindows, PointsPerDiskAndTotal) {
  const std::vector<diskStat> table = DiskStatTable();
  struct Case {
    const char* name;
    Items reads;
    std::vector<std::pair<std::string, double>> want;  // every point of the sample
  };
  // In the first case the total is 12.5 although the disks add up to 12, so a parser that summed
  // the disks itself would fail.
  const Case cases[] = {
      {"two disks and the total, which is taken, not summed",
       {{"0 C:", 5}, {"1 D:", 7}, {"_Total", 12.5}},
       {{"os.disk.0_c_.read_tput", 5}, {"os.disk.1_d_.read_tput", 7}, {"os.disk.read_tput", 12.5}}},
      {"several drive letters", {{"1 D: E:", 3}}, {{"os.disk.1_d_e_.read_tput", 3}}},
      {"a name of punctuation only gives no point",
       {{"#:!", 3}, {"_Total", 3}},
       {{"os.disk.read_tput", 3}}},
      {"two names scrubbing alike keep the last",
       {{"0 C:", 1}, {"0-c:", 2}},
       {{"os.disk.0_c_.read_tput", 2}}},
      {"no instances", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reading holds a pointer into the table, so the table has to outlive the rows. Only the
    // reads row is passed, so no write or queue points are expected.
    std::vector<CounterReading> rows = {{&table[0], array(c.reads)}};
    DiskStatusResult r = parseDiskStatusWindows(rows, 9, 1700);
    EXPECT_TRUE(r.err.ok());
    EXPECT_EQ(r.sample.Host, 9u);
    EXPECT_EQ(r.sample.Timestamp, 1700u);
    // The exact count together with the lookups below proves that there are no extra points; the
    // lookups alone would miss one. It also stops the case early when points are missing.
    ASSERT_EQ(r.sample.GetNumMetrics(), static_cast<int>(c.want.size()));
    for (const auto& [name, value] : c.want) {
      EXPECT_EQ(r.sample.Get(name), value) << name;
    }
    for (const telemetry::Specimen& p : r.sample.Points()) EXPECT_EQ(p.Type, telemetry::kGauge);
  }
}

TEST(ParseDiskStatusWindows, UnreadableRowIsReportedAndTheOthersStillRead) {
  testing::LogCapture capture(log::Level());
  // The message for an unreadable row is written at DEBUG level, so the level has to be lowered
  // before the parse for the capture to see it. It is set to INFO again right after the call,
  // before any assertion can leave the test.
  log::SetLevel(log::DEBUG);
  const std::vector<diskStat> table = DiskStatTable();
  std::vector<CounterReading> rows = {
      {&table[0], array({{"0 C:", 1}, {"_Total", 1}})},
      {&table[1], array({}, w32::kPdhInvalidHandle)},
      {&table[2], array({{"0 C:", 4}, {"_Total", 4}})},
  };
  DiskStatusResult r = parseDiskStatusWindows(rows, 1, 2);
  log::SetLevel(log::INFO);
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.err.Text(), "The handle is not a valid PDH object.");
  EXPECT_EQ(r.sample.Get("os.disk.0_c_.read_tput"), 1);
  EXPECT_EQ(r.sample.Get("os.disk.ios_in_progress"), 4);
  EXPECT_FALSE(r.sample.Has("os.disk.write_tput"));
  EXPECT_NE(capture->Text().find("[DEBUG] pid["), std::string::npos);
  EXPECT_NE(capture->Text().find("Error reading PerformanceCounter "
                                 "\\PhysicalDisk(*)\\Disk Writes/sec: The handle is not a "
                                 "valid PDH object.\n"),
            std::string::npos)
      << capture->Text();
}

// One series object lives through all the steps, since each result depends on the last reading and
// the last value sent. After 150 was sent, the drop to 10 sends nothing but becomes the new base,
// so the next reading of 30 gives 150 + (30 - 10) = 170. Times come in as milliseconds and go out
// as microseconds: 25 ms plus (4 - 1) ms is 28'000.
TEST(DiskTotalsSeries, RunningTotalsNeverGoBack) {
  DiskTotalsSeries series;
  struct Step {
    std::uint64_t ios, busyMs, weightedMs;
    bool sent;
    double tput, busyUs, weightedUs;
  };
  const Step steps[] = {
      {100, 20, 30, true, 100, 20'000, 30'000},  // first sight: the kernel's numbers
      {150, 25, 40, true, 150, 25'000, 40'000},
      {150, 25, 40, true, 150, 25'000, 40'000},  // idle
      {10, 1, 2, false, 0, 0, 0},                // removed and added again: sits out
      {30, 4, 6, true, 170, 28'000, 44'000},     // and carries on from where it was
      {31, 3, 7, false, 0, 0, 0},                // one counter back is a reset too
      {32, 4, 8, true, 171, 29'000, 45'000},
  };
  int n = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(++n);
    telemetry::Sample s(1, 1);
    series.AddTo({{"sda", st.ios, st.busyMs, st.weightedMs}}, s);
    ASSERT_EQ(s.Has("os.disk.sda.tput"), st.sent);
    if (!st.sent) {
      // A reset in one counter holds back all three points. In the step with 31, 3, 7 only the
      // busy time fell, from 4 to 3, yet nothing is sent.
      EXPECT_EQ(s.GetNumMetrics(), 0);
      continue;
    }
    EXPECT_EQ(s.Get("os.disk.sda.tput"), st.tput);
    EXPECT_EQ(s.Get("os.disk.sda.total_io_us"), st.busyUs);
    EXPECT_EQ(s.Get("os.disk.sda.weighted_io_us"), st.weightedUs);
    for (const telemetry::Specimen& p : s.Points()) EXPECT_EQ(p.Type, telemetry::kDerive);
  }
}

// A scripted counter source: which calls fail, and what every read returns.
struct FakeCounters {
  std::uint32_t openStatus = 0;
  // One status per table row, in the order the rows are added. The add call indexes this directly,
  // so it needs an entry for every row.
  std::vector<std::uint32_t> addStatus = {0, 0, 0};
  std::uint32_t primeStatus = 0;
  std::vector<std::uint32_t> tickStatus;  // collection status per tick (0 when not listed)
  std::vector<std::string> added;
  int collections = 0;
  int closed = 0;

  // The returned functions hold a pointer to this object, which therefore has to outlive the
  // collector run that uses them.
  DiskCalls Calls() {
    DiskCalls c;
    c.PdhOpenQuery = [this] { return w32::PdhQuery{openStatus, openStatus ? 0u : 77u}; };
    c.PdhAddCounter = [this](w32::HANDLE q, const std::string& path) {
      EXPECT_EQ(q, 77u);
      // The status is looked up before the path is recorded, so the size is still this row's
      // index. The handle is built after it: rows get 101, 102 and 103, and a failed row gets 0.
      const std::uint32_t s = addStatus[added.size()];
      added.push_back(path);
      return w32::PdhCounter{s, s ? 0u : 100 + added.size()};
    };
    c.PdhCollectQueryData = [this](w32::HANDLE) {
      const int n = collections++;
      // The first collection is the priming one during set-up and belongs to no tick. Collection n
      // therefore takes the status of tick n - 1, counted from zero.
      if (n == 0) return primeStatus;
      return n - 1 < static_cast<int>(tickStatus.size()) ? tickStatus[n - 1] : 0u;
    };
    c.PdhGetFormattedCounterArray = [](w32::HANDLE counter) {
      // A row that could not be added has handle 0 and so reads as invalid on each tick. For the
      // others the handle doubles as the value, which lets a test tell from a point which row it
      // came from.
      if (counter == 0) return array({}, w32::kPdhInvalidHandle);
      const double v = static_cast<double>(counter);
      return array({{"0 C:", v}, {"_Total", v}});
    };
    c.PdhCloseQuery = [this](w32::HANDLE q) {
      EXPECT_EQ(q, 77u);
      ++closed;
      return 0u;
    };
    c.GetDiskIoTotals = [](w32::HANDLE) { return w32::DiskIoTotals{0, {{"0 C:", 5, 6, 7}}}; };
    return c;
  }
};

// A run of the disk-status loop over `ticks` ticks, one a second, with what it logged.
struct DisksRun : testing::CollectorRun {
  std::string log;
};

DisksRun runDisksStatus(FakeCounters& f, int ticks) {
  // The capture has to exist before the run starts, so that the messages of the set-up are in the
  // text as well.
  testing::LogCapture capture(log::Level());
  testing::CollectorRun run = testing::RunCollector(
      testing::TicksFrom(1'700'000'000, ticks),
      [&](auto& out, auto& in, auto& state) { GetDisksStatus(out, 4, in, state, f.Calls()); });
  return DisksRun{std::move(run), capture->Text()};
}

using testing::History;

// The second of three ticks fails to collect: it leaves an error in the history and no sample, so
// the second sample carries the time of the third tick.
TEST(GetDisksStatus, SamplesOnEveryGoodTick) {
  FakeCounters f;
  f.tickStatus = {0, w32::kPdhInvalidData, 0};
  DisksRun r = runDisksStatus(f, 3);
  EXPECT_EQ(f.added, (std::vector<std::string>{"\\PhysicalDisk(*)\\Disk Reads/sec",
                                               "\\PhysicalDisk(*)\\Disk Writes/sec",
                                               "\\PhysicalDisk(*)\\Current Disk Queue Length"}));
  EXPECT_EQ(r.history, (History{{"OK", ""}, {"Error", ""}, {"OK", ""}}));
  ASSERT_EQ(r.samples.size(), 2u);
  const telemetry::Sample& s = r.samples[0];
  EXPECT_EQ(s.Host, 4u);
  EXPECT_EQ(s.Timestamp, 1'700'000'000u);
  EXPECT_EQ(s.Get("os.disk.0_c_.read_tput"), 101);
  EXPECT_EQ(s.Get("os.disk.write_tput"), 102);
  EXPECT_EQ(s.Get("os.disk.0_c_.ios_in_progress"), 103);
  EXPECT_EQ(s.Get("os.disk.0_c_.tput"), 5);
  // The fake's 7 ms of weighted time, in microseconds. A first reading is sent as it stands, with
  // no earlier one to subtract.
  EXPECT_EQ(s.Get("os.disk.0_c_.weighted_io_us"), 7000);
  EXPECT_EQ(r.samples[1].Timestamp, 1'700'000'002u);
  // The failed collection went to the back-off logger.
  EXPECT_NE(r.log.find("QueryDiskStatus: Unimplemented error, code 0xC0000BC6\n"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(f.closed, 1);
}

// A failed open, first row or priming ends the collector, while a failed later row is only warned
// about. The count of added rows shows where set-up stopped: after one path when the first fails,
// after all three when the second does.
TEST(GetDisksStatus, SetUpFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeCounters&)> arrange;
    std::size_t added;
    int closed;  // 0 when the query never opened
    std::string warning;
    bool keepsRunning;
  };
  const Case cases[] = {
      {"open", [](FakeCounters& f) { f.openStatus = w32::kPdhInvalidArgument; }, 0, 0,
       "PdhOpenQuery failed: A required argument is missing or incorrect.\n", false},
      {"first row", [](FakeCounters& f) { f.addStatus[0] = w32::kPdhCstatusNoCounter; }, 1, 1,
       "Error adding Performance counter \\PhysicalDisk(*)\\Disk Reads/sec: The specified "
       "counter could not be found.\nVerify that provider is enabled with LODCTR /Q\nA "
       "corrupted db can be repaired with LODCTR /R\n",
       false},
      {"later row", [](FakeCounters& f) { f.addStatus[1] = w32::kPdhCstatusNoCounter; }, 3, 1,
       "Error adding Performance counter \\PhysicalDisk(*)\\Disk Writes/sec: The specified "
       "counter could not be found.\n",
       true},
      {"priming", [](FakeCounters& f) { f.primeStatus = w32::kPdhNoData; }, 3, 1,
       "Error collecting data from Performance counters: Unimplemented error, code "
       "0x800007D5\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCounters f;
    c.arrange(f);
    DisksRun r = runDisksStatus(f, 2);
    EXPECT_EQ(f.added.size(), c.added);
    EXPECT_EQ(f.closed, c.closed);
    EXPECT_NE(r.log.find("[WARN] pid["), std::string::npos);
    EXPECT_NE(r.log.find(c.warning), std::string::npos) << r.log;
    EXPECT_EQ(r.history.front(), (std::pair<std::string, std::string>{"Error", ""}));
    // A row that failed to be added is unreadable on every tick: no sample is ever sent.
    EXPECT_TRUE(r.samples.empty());
    // Set-up reports one error. A collector that goes on adds one entry for each of the two ticks,
    // which makes three.
    EXPECT_EQ(r.history.size(), c.keepsRunning ? 3u : 1u);
    if (c.keepsRunning) {
      EXPECT_NE(r.log.find("ParseDiskStatus: The handle is not a valid PDH object.\n"),
                std::string::npos)
          << r.log;
    }
  }
}

// The same set-up steps on the platform's own counters: a path it does not have, and a query
// with nothing to collect.
TEST(OpenCounterQuery, FailuresOnThePlatformCounters) {
  if (testing::RunningUnderWine()) GTEST_SKIP() << "Wine has no wildcard counters";
  testing::LogCapture capture(log::Level());
  const DiskCalls calls;
  checkin::RecordingState state;
  std::vector<CounterRow> firstBad = {{"\\PhysicalDisk(*)\\No Such Counter", "x", 'g'}};
  EXPECT_EQ(OpenCounterQuery(firstBad, "open: ", calls, state), 0u);
  EXPECT_NE(capture->Text().find("LODCTR /Q"), std::string::npos);

  std::vector<CounterRow> laterBad = DiskStatTable();
  // The bad row goes in at index 1, behind a good first row, because a bad first row would end the
  // set-up. The valid row after it, now at index 2, must still get a handle.
  laterBad.insert(laterBad.begin() + 1, {"\\PhysicalDisk(*)\\No Such Counter", "x", 'g'});
  const w32::HANDLE q = OpenCounterQuery(laterBad, "open: ", calls, state);
  ASSERT_NE(q, 0u);
  EXPECT_EQ(laterBad[1].handle, 0u);
  EXPECT_NE(laterBad[2].handle, 0u);
  EXPECT_NE(
      capture->Text().find("Error adding Performance counter \\PhysicalDisk(*)\\No Such Counter: "),
      std::string::npos);
  // A nonzero result leaves the open query with the caller, who has to close it.
  calls.PdhCloseQuery(q);

  std::vector<CounterRow> none;
  // Earlier messages are dropped so that the search below can match only what the empty table
  // logs.
  capture->Clear();
  EXPECT_EQ(OpenCounterQuery(none, "open: ", calls, state), 0u);
  EXPECT_NE(capture->Text().find("Error collecting data from Performance counters: "),
            std::string::npos);
  // One error per call, including the second one, which still returned a usable query.
  EXPECT_EQ(state.History(), (History{{"Error", ""}, {"Error", ""}, {"Error", ""}}));
}

}  // namespace
}  // namespace px::sys::stats
