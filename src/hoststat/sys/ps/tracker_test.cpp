#include "hoststat/sys/ps/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace px::sys::ps {
namespace {

// Copies the names out in list order, so that a mismatch prints as readable strings instead of
// pointers.
std::vector<std::string> names(const std::vector<const programData*>& top) {
  std::vector<std::string> out;
  for (const programData* p : top) out.push_back(p->Name);
  return out;
}

TEST(PsData, TwoProcessesOfHalfASecondEach) {
  PsData d;
  ioStats io{.ReadBytes = 100, .WriteBytes = 10};
  d.AddVal("app.exe", 1, 5, 1'000'000, 0, 4096, 8192, &io, 100);
  d.AddVal("app.exe", 2, 6, 2'000'000, 0, 4096, 8192, &io, 100);
  EXPECT_TRUE(d.Purge().empty());
  // First reading: no rates yet, memory and count real.
  EXPECT_EQ(UserTicks(*d.Find("app.exe")), 0);
  EXPECT_EQ(ResidentMem(*d.Find("app.exe")), 16384);
  EXPECT_EQ(d.Total().virtualMem, 8192);
  // Without this the memory sums of the first tick would be carried into the second.
  d.ResetTotal();

  io = {.ReadBytes = 300, .WriteBytes = 15};
  // Process 1 gains 500,000 us of user time in one second and process 2 the same, hence the sum of
  // 1,000,000 below. Each reads 200 bytes more and writes 5 more, which gives 400 and 10.
  d.AddVal("app.exe", 1, 5, 1'500'000, 250'000, 4096, 8192, &io, 101);
  d.AddVal("app.exe", 2, 6, 2'500'000, 0, 4096, 8192, &io, 101);
  EXPECT_TRUE(d.Purge().empty());
  const programData& p = *d.Find("app.exe");
  EXPECT_EQ(UserTicks(p), 1'000'000);
  EXPECT_EQ(SystemTicks(p), 250'000);
  EXPECT_EQ(BytesRead(p), 400);
  EXPECT_EQ(BytesWritten(p), 10);
  EXPECT_EQ(p.Pids.size(), 2u);
  EXPECT_EQ(d.TotalPIDs(), 2);
  EXPECT_EQ(d.Total().userTime, 1'000'000);
  EXPECT_EQ(d.Total().bytesRead, 400);
}

TEST(PsData, PurgeDropsWhatWasNotReadAndNamesEmptiedPrograms) {
  PsData d;
  d.AddVal("a", 1, 0, 0, 0, 0, 0, nullptr, 1);
  d.AddVal("a", 2, 0, 0, 0, 0, 0, nullptr, 1);
  d.AddVal("b", 3, 0, 0, 0, 0, 0, nullptr, 1);
  d.Purge();
  // Only process 2 is read in this tick. Process 1 expires but its program survives, so the purge
  // names b alone.
  d.AddVal("a", 2, 0, 0, 0, 0, 0, nullptr, 2);
  EXPECT_EQ(d.Purge(), std::vector<std::string>{"b"});
  EXPECT_EQ(d.TotalPIDs(), 1);
  EXPECT_EQ(d.Find("b"), nullptr);
  EXPECT_EQ(d.Find("a")->Pids.count(1), 0u);
  // A process read again after a gap starts with fresh rates.
  d.AddVal("a", 2, 0, 0, 0, 0, 0, nullptr, 3);
  // The start time is 0, so the fresh rate comes from the purge having dropped the old record. Had
  // it survived with its total of 0 from second 1, the rate would be 4,500,000.
  d.AddVal("b", 3, 0, 9'000'000, 0, 0, 0, nullptr, 3);
  d.Purge();
  EXPECT_EQ(UserTicks(*d.Find("b")), 0);
  EXPECT_EQ(d.TotalPIDs(), 2);
}

TEST(PsData, ReusedProcessIdStartsFreshRates) {
  PsData d;
  ioStats io{.ReadBytes = 1000};
  d.AddVal("daemon", 7, 111, 1'000'000, 0, 0, 0, &io, 10);
  d.Purge();
  // Restarted between two ticks under the same ID: a new start time, totals of its own.
  io.ReadBytes = 5000;
  // Measured against the old process, this reading would show 2,000,000 us and 4,000 bytes per
  // second. The changed start time, 111 to 222, resets the record instead, and the ID is still
  // counted once.
  d.AddVal("daemon", 7, 222, 3'000'000, 0, 0, 0, &io, 11);
  d.Purge();
  EXPECT_EQ(UserTicks(*d.Find("daemon")), 0);
  EXPECT_EQ(BytesRead(*d.Find("daemon")), 0);
  EXPECT_EQ(d.TotalPIDs(), 1);
  // From then on, rates of the new process.
  io.ReadBytes = 5500;
  // The start time now matches the stored 222, so the reading before this one serves as the
  // baseline.
  d.AddVal("daemon", 7, 222, 3'200'000, 0, 0, 0, &io, 12);
  EXPECT_EQ(UserTicks(*d.Find("daemon")), 200'000);
  EXPECT_EQ(BytesRead(*d.Find("daemon")), 500);
}

TEST(PsData, UnreadableIoKeepsTheProcessWithoutIoRates) {
  PsData d;
  ioStats io{.ReadBytes = 1000, .WriteBytes = 1000};
  d.AddVal("svc", 3, 1, 0, 0, 10, 20, &io, 1);
  d.Purge();
  // CPU and I/O are handled apart: the null pointer silences the I/O rates while user time still
  // yields its 500,000.
  d.AddVal("svc", 3, 1, 500'000, 0, 10, 20, nullptr, 2);
  d.Purge();
  EXPECT_EQ(d.TotalPIDs(), 1);
  EXPECT_EQ(UserTicks(*d.Find("svc")), 500'000);
  EXPECT_EQ(BytesRead(*d.Find("svc")), 0);
  // Readable again: no rate across the gap, then rates again.
  io = {.ReadBytes = 9000, .WriteBytes = 9000};
  // A baseline kept from second 1 would give 8,000 bytes over two seconds, so 4,000 here. The
  // expected 0 shows that the null reading discarded it.
  d.AddVal("svc", 3, 1, 500'000, 0, 10, 20, &io, 3);
  EXPECT_EQ(BytesRead(*d.Find("svc")), 0);
  io = {.ReadBytes = 9100, .WriteBytes = 9000};
  d.AddVal("svc", 3, 1, 500'000, 0, 10, 20, &io, 4);
  EXPECT_EQ(BytesRead(*d.Find("svc")), 100);
}

TEST(PsData, GetTop) {
  PsData d;
  const std::pair<const char*, std::uint64_t> resident[] = {{"a", 5}, {"b", 50}, {"c", 20},
                                                            {"d", 0}, {"e", 30}, {"f", 40}};
  for (std::uint32_t i = 0; i < std::size(resident); ++i) {
    d.AddVal(resident[i].first, i + 1, 0, 0, 0, 0, resident[i].second, nullptr, 1);
  }
  struct Case {
    int n;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, {}},
      {1, {"b"}},
      {3, {"b", "f", "e"}},
      {10, {"b", "f", "e", "c", "a", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(names(d.GetTop(c.n, CompResidentMem)), c.want);
  }
  // Every measure 0: the list starts with a 0.
  EXPECT_EQ(UserTicks(*d.GetTop(10, CompUticks).front()), 0);
}

TEST(ProcessStatusTracker, EvictsTheLeastRecentlyAddedOrRefreshed) {
  processStatusTracker t(2);
  t.AddTrackedProgram("a");
  t.AddTrackedProgram("b");
  t.AddTrackedProgram("c");  // a goes
  EXPECT_EQ(t.ByUsage(), (std::list<std::string>{"b", "c"}));
  t.AddTrackedProgram("b");  // refreshed: c is now the oldest
  // The order before this call is c, b, so c is evicted although it was first added after b.
  t.AddTrackedProgram("d");
  EXPECT_EQ(t.ByUsage(), (std::list<std::string>{"b", "d"}));
  t.Remove("b");
  // Removing a name that is not tracked changes nothing.
  t.Remove("zz");
  EXPECT_EQ(t.ByUsage(), (std::list<std::string>{"d"}));
  EXPECT_EQ(t.Size(), 1u);
}

TEST(ProcessStatusTracker, NoRoomTracksNothing) {
  for (int max : {0, -5}) {
    processStatusTracker t(max);
    t.AddTrackedProgram("a");
    t.AddTrackedProgram("a");
    EXPECT_EQ(t.Size(), 0u);
    EXPECT_TRUE(t.ByUsage().empty());
  }
}

TEST(AddProcessMetrics, SevenGaugesUnderThePrefix) {
  telemetry::Sample s;
  addProcessMetrics(s, "os.ps.x", 1, 2, 3, 4, 5, 6, 7);
  EXPECT_EQ(s.GetNumMetrics(), 7);
  const std::pair<const char*, double> want[] = {
      {"os.ps.x.user_us", 1},           {"os.ps.x.sys_us", 2}, {"os.ps.x.bytes_resident_mem", 3},
      {"os.ps.x.bytes_virtual_mem", 4}, {"os.ps.x.count", 5},  {"os.ps.x.bytes_read", 6},
      {"os.ps.x.bytes_written", 7}};
  for (auto [name, v] : want) EXPECT_EQ(s.Get(name), v) << name;
  for (const auto& p : s.Points()) EXPECT_EQ(p.Type, telemetry::kGauge);
}

}  // namespace
}  // namespace px::sys::ps
