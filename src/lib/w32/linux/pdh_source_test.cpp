// Performance counters from /proc/diskstats and /proc/net/dev: rates over the interval between
// the last two collections, whole disks only, loopback left out, "_Total" last.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/clock/manual_clock.h"
#include "testing/base/temp_dir.h"
#include "w32/linux/host.h"

namespace px::w32 {
namespace {

using px::testing::TempDir;
using std::chrono::seconds;

// The star asks for every instance, so reading one of these counters lists the instances and then
// "_Total".
constexpr char kDiskReads[] = "\\PhysicalDisk(*)\\Disk Reads/sec";
constexpr char kDiskWrites[] = "\\PhysicalDisk(*)\\Disk Writes/sec";
constexpr char kDiskQueue[] = "\\PhysicalDisk(*)\\Current Disk Queue Length";
constexpr char kRxPackets[] = "\\Network Interface(*)\\Packets Received/sec";
constexpr char kTxBytes[] = "\\Network Interface(*)\\Bytes Sent/sec";

// Builds a diskstats text in which only the wanted columns vary: after the name, the first number
// is reads completed, the fifth writes completed and the ninth the requests in flight. sda1
// repeats sda's reads and writes, so counting partitions would double the totals, and loop0
// carries 999 so that it would show up as well. nvme0n1 has no writes and one request in flight in
// every text.
std::string diskstats(int sdaReads, int sdaWrites, int sdaQueue, int nvmeReads) {
  auto n = [](int v) { return std::to_string(v); };
  return "   7 0 loop0 999 0 0 0 999 0 0 0 0 0 0\n"
         "   8 0 sda " +
         n(sdaReads) + " 0 0 0 " + n(sdaWrites) + " 0 0 0 " + n(sdaQueue) +
         " 0 0 0 0 0 0\n"
         "   8 1 sda1 " +
         n(sdaReads) + " 0 0 0 " + n(sdaWrites) +
         " 0 0 0 0 0 0\n"
         " 259 0 nvme0n1 " +
         n(nvmeReads) + " 0 0 0 0 0 0 0 1 0 0\n";
}

// Builds an interface table with eight receive columns followed by the transmit ones, so received
// packets are the second number after the colon and sent bytes the ninth. lo never changes: if it
// were let through it would appear as an extra instance with rate 0, which the item count in
// expectItems catches.
std::string netdev(long ethRx, long wlanRx, long ethTxBytes) {
  auto n = [](long v) { return std::to_string(v); };
  return "Inter-|   Receive |  Transmit\n face |bytes packets ...|bytes packets ...\n"
         "    lo: 500 500 0 0 0 0 0 0 500 500 0 0 0 0 0 0\n"
         "  eth0: 0 " +
         n(ethRx) + " 0 0 0 0 0 0 " + n(ethTxBytes) +
         " 0 0 0 0 0 0 0\n"
         " wlan0: 0 " +
         n(wlanRx) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

// Member order matters: the host's initializer reads the tree's path and takes the clock's
// address, so both must be built before it, and they are destroyed after it. Time moves only
// through Advance, which makes the expected rates exact.
struct Fixture {
  TempDir tree{"linux/testdata/basic"};
  clock::ManualClock clock;
  Host host{[this] {
    Host::Options o;
    o.root = tree.Path();
    o.clock = &clock;
    return o;
  }()};
};

// Compares names by position, so the order of instances and the place of "_Total" are checked too.
// The size checks come first because the loop indexes Items by the wanted list; when one fails,
// only this helper returns and the calling test goes on.
void expectItems(const PdhCounterArray& a,
                 const std::vector<std::pair<std::string, double>>& want) {
  ASSERT_EQ(a.Status, 0u);
  ASSERT_EQ(a.ItemCount, want.size());
  ASSERT_EQ(a.Items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(a.Items[i].Name, want[i].first) << i;
    EXPECT_DOUBLE_EQ(a.Items[i].Item.Value, want[i].second) << want[i].first;
  }
}

// One query carries five counters through its whole life: no collection, one, two, a failed one, a
// recovery and the close. All five are computed from the same pair of readings, so each
// PdhCollectQueryData call serves every counter.
TEST(PdhSource, RatesBetweenCollections) {
  Fixture f;
  f.tree.Write("proc/diskstats", diskstats(1000, 2000, 3, 500));
  f.tree.Write("proc/net/dev", netdev(4000, 100, 7000));
  PdhQuery q = f.host.PdhOpenQuery();
  ASSERT_EQ(q.Status, 0u);
  PdhCounter reads = f.host.PdhAddCounter(q.Query, kDiskReads);
  PdhCounter writes = f.host.PdhAddCounter(q.Query, kDiskWrites);
  PdhCounter queue = f.host.PdhAddCounter(q.Query, kDiskQueue);
  PdhCounter rx = f.host.PdhAddCounter(q.Query, kRxPackets);
  PdhCounter tx = f.host.PdhAddCounter(q.Query, kTxBytes);
  for (const PdhCounter& c : {reads, writes, queue, rx, tx}) ASSERT_EQ(c.Status, 0u);

  // Before any collection nothing is known; after one, levels are, rates are not.
  EXPECT_EQ(f.host.PdhGetFormattedCounterArray(queue.Counter).Status, kPdhInvalidData);
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  expectItems(f.host.PdhGetFormattedCounterArray(queue.Counter),
              {{"sda", 3}, {"nvme0n1", 1}, {"_Total", 4}});
  EXPECT_EQ(f.host.PdhGetFormattedCounterArray(reads.Counter).Status, kPdhInvalidData);

  f.clock.Advance(seconds(2));
  // Over the two seconds sda's reads grow by 100 and nvme0n1's by 10, giving 50 and 5 per second;
  // sda's 40 writes give 20. Likewise eth0 receives 600 packets for a rate of 300 and sends 2000
  // bytes for 1000.
  f.tree.Write("proc/diskstats", diskstats(1100, 2040, 0, 510));
  f.tree.Write("proc/net/dev", netdev(4600, 300, 9000));
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  // Partitions and loop devices are not disks; loopback is not an interface.
  expectItems(f.host.PdhGetFormattedCounterArray(reads.Counter),
              {{"sda", 50}, {"nvme0n1", 5}, {"_Total", 55}});
  expectItems(f.host.PdhGetFormattedCounterArray(writes.Counter),
              {{"sda", 20}, {"nvme0n1", 0}, {"_Total", 20}});
  // The queue length is a level: it is the latest column as it stands, not divided by the
  // interval, and needs no earlier reading.
  expectItems(f.host.PdhGetFormattedCounterArray(queue.Counter),
              {{"sda", 0}, {"nvme0n1", 1}, {"_Total", 1}});
  expectItems(f.host.PdhGetFormattedCounterArray(rx.Counter),
              {{"eth0", 300}, {"wlan0", 100}, {"_Total", 400}});
  expectItems(f.host.PdhGetFormattedCounterArray(tx.Counter),
              {{"eth0", 1000}, {"wlan0", 0}, {"_Total", 1000}});

  // A garbled reading fails the collection and is skipped: the next rates span both seconds.
  f.clock.Advance(seconds(1));
  // The line stops after three numbers, too few to hold the write and queue columns.
  f.tree.Write("proc/diskstats", "   8 0 sda 1100 0 0");
  EXPECT_EQ(f.host.PdhCollectQueryData(q.Query), kPdhInvalidData);
  f.clock.Advance(seconds(1));
  // sda went from 1100 at the last good reading to 1300, so 200 reads over two seconds give 100.
  // Had the failed collection moved the start of the interval, the result would be 200.
  f.tree.Write("proc/diskstats", diskstats(1300, 2040, 0, 510));
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  expectItems(f.host.PdhGetFormattedCounterArray(reads.Counter),
              {{"sda", 100}, {"nvme0n1", 0}, {"_Total", 100}});

  // Closing the query also ends its counters: their handles answer as invalid afterwards, just as
  // the query's own does.
  EXPECT_EQ(f.host.PdhCloseQuery(q.Query), 0u);
  EXPECT_EQ(f.host.PdhGetFormattedCounterArray(reads.Counter).Status, kPdhInvalidHandle);
  EXPECT_EQ(f.host.PdhCollectQueryData(q.Query), kPdhInvalidHandle);
}

// An instance left out of one read must come back in the next, because the reading that excluded
// it becomes the new baseline. The test therefore collects again after the reset and the new
// interface.
TEST(PdhSource, NewInstancesAndCountersGoingBackAreLeftOutOfThatRead) {
  Fixture f;
  f.tree.Write("proc/net/dev", netdev(4000, 100, 0));
  PdhQuery q = f.host.PdhOpenQuery();
  PdhCounter rx = f.host.PdhAddCounter(q.Query, kRxPackets);
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  f.clock.Advance(seconds(1));
  // eth0's counter was reset (driver reload); a new interface appears.
  f.tree.Write("proc/net/dev", netdev(10, 150, 0) + "  tun0: 0 7 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  PdhCounterArray a = f.host.PdhGetFormattedCounterArray(rx.Counter);
  ASSERT_EQ(a.Status, 0u);
  // A rate from a reset counter would be negative, and a new one has none: both sit out.
  expectItems(a, {{"wlan0", 50}, {"_Total", 50}});
  f.clock.Advance(seconds(1));
  // All three names now have a usable previous value: eth0 goes from 10 to 20, wlan0 from 150 to
  // 160 and tun0 from 7 to 9, so the total is 10 + 10 + 2 = 22.
  f.tree.Write("proc/net/dev", netdev(20, 160, 0) + "  tun0: 0 9 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  expectItems(f.host.PdhGetFormattedCounterArray(rx.Counter),
              {{"eth0", 10}, {"wlan0", 10}, {"tun0", 2}, {"_Total", 22}});
  // No time between two collections: no rate at all rather than an infinite one.
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  // The read still succeeds: every instance sits out, and the total over none of them is 0.
  expectItems(f.host.PdhGetFormattedCounterArray(rx.Counter), {{"_Total", 0}});
}

// Interfaces come and go and the kernel lists them in any order: each rate is taken against
// the previous reading of the same name, wherever it stood in the file, and a name listed
// twice keeps its first line.
TEST(PdhSource, RatesMatchEachInstanceByNameWhereverItIsListed) {
  Fixture f;
  auto line = [](const std::string& name, long rx) {
    return "  " + name + ": 0 " + std::to_string(rx) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  };
  const std::string head = "Inter-| Receive | Transmit\n face |bytes packets|bytes packets\n";
  // The second line for a holds 5. If it replaced the first, a's rate below would be (120 - 5) / 2
  // = 57.5 instead of (120 - 100) / 2 = 10.
  f.tree.Write("proc/net/dev", head + line("a", 100) + line("b", 200) + line("c", 300) +
                                   line("d", 400) + line("a", 5));
  PdhQuery q = f.host.PdhOpenQuery();
  PdhCounter rx = f.host.PdhAddCounter(q.Query, kRxPackets);
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  f.clock.Advance(seconds(2));
  // The order is shuffled and e is new, so pairing by position would mix up the counters. By name,
  // d gives 80 / 2 = 40, b 10 / 2 = 5 and c 30 / 2 = 15. Results follow the order of this latest
  // reading, without e.
  f.tree.Write("proc/net/dev", head + line("d", 480) + line("e", 1) + line("b", 210) +
                                   line("a", 120) + line("c", 330));
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  expectItems(f.host.PdhGetFormattedCounterArray(rx.Counter),
              {{"d", 40}, {"b", 5}, {"a", 10}, {"c", 15}, {"_Total", 70}});
}

// Disk totals are raw counts since they come from a single reading, so one collection is enough
// and no clock step is needed. Before it the query answers kPdhNoData.
TEST(PdhSource, DiskTotalsOfTheLastCollection) {
  Fixture f;
  PdhQuery q = f.host.PdhOpenQuery();
  EXPECT_EQ(f.host.GetDiskIoTotals(q.Query).Status, kPdhNoData);
  ASSERT_EQ(f.host.PdhAddCounter(q.Query, kDiskReads).Status, 0u);
  f.tree.Write("proc/diskstats",
               "   8 0 sda 10 0 0 0 5 0 0 0 2 300 4500 0 0 0 0\n"
               "   8 1 sda1 10 0 0 0 5 0 0 0 0 300 4500\n");
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  DiskIoTotals t = f.host.GetDiskIoTotals(q.Query);
  ASSERT_EQ(t.Status, 0u);
  // Only sda is listed: its partition is dropped and, unlike in a wildcard counter read, no
  // "_Total" entry is added.
  ASSERT_EQ(t.Disks.size(), 1u);
  EXPECT_EQ(t.Disks[0].Name, "sda");
  // Reads and writes completed are added: 10 + 5.
  EXPECT_EQ(t.Disks[0].IosCompleted, 15u);
  EXPECT_EQ(t.Disks[0].IoTimeMs, 300u);
  EXPECT_EQ(t.Disks[0].WeightedIoTimeMs, 4500u);
  EXPECT_EQ(f.host.GetDiskIoTotals(0).Status, kPdhInvalidHandle);
}

// Separates the ways a path can be refused: a malformed path, a well-formed one naming an unknown
// object, and a known object with an unknown counter.
TEST(PdhSource, PathsAndInstances) {
  Fixture f;
  PdhQuery q = f.host.PdhOpenQuery();
  struct Case {
    const char* path;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"\\PhysicalDisk(*)\\Disk Reads/sec", 0},
      {"\\physicaldisk(*)\\disk reads/sec", 0},  // names are case-insensitive
      {"\\PhysicalDisk(sda)\\Disk Reads/sec", 0},
      {"\\PhysicalDisk(*)\\Avg. Disk sec/Read", kPdhCstatusNoCounter},
      {"\\Processor(_Total)\\% Processor Time", kPdhCstatusNoObject},
      {"PhysicalDisk(*)\\Disk Reads/sec", kPdhCstatusBadCountername},
      {"\\PhysicalDisk\\Disk Reads/sec", kPdhCstatusBadCountername},
      {"\\PhysicalDisk(*)\\", kPdhCstatusBadCountername},
      {"", kPdhCstatusBadCountername},
  };
  for (const Case& c : cases) {
    PdhCounter r = f.host.PdhAddCounter(q.Query, c.path);
    EXPECT_EQ(r.Status, c.status) << c.path;
    // A handle of 0 stands for no counter, so it must come back exactly when the status reports an
    // error.
    EXPECT_EQ(r.Counter == 0, c.status != 0) << c.path;
  }
  EXPECT_EQ(f.host.PdhAddCounter(12345, kDiskReads).Status, kPdhInvalidHandle);
  EXPECT_EQ(f.host.PdhGetFormattedCounterArray(0).Status, kPdhInvalidHandle);

  // One instance by name, and the total alone.
  PdhCounter sda = f.host.PdhAddCounter(q.Query, "\\PhysicalDisk(sda)\\Current Disk Queue Length");
  PdhCounter total =
      f.host.PdhAddCounter(q.Query, "\\PhysicalDisk(_Total)\\Current Disk Queue Length");
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  expectItems(f.host.PdhGetFormattedCounterArray(sda.Counter), {{"sda", 3}});
  expectItems(f.host.PdhGetFormattedCounterArray(total.Counter), {{"_Total", 3}});

  // A query without counters has nothing to collect.
  PdhQuery empty = f.host.PdhOpenQuery();
  EXPECT_EQ(f.host.PdhCollectQueryData(empty.Query), kPdhNoData);
}

TEST(PdhSource, NoDisksGiveOnlyTheTotal) {
  Fixture f;
  // Without sys/block no name in diskstats passes as a whole disk. That is an empty result, not an
  // error: the collection succeeds and the sum over no disks is 0.
  f.tree.Remove("sys/block");
  PdhQuery q = f.host.PdhOpenQuery();
  PdhCounter queue = f.host.PdhAddCounter(q.Query, kDiskQueue);
  ASSERT_EQ(f.host.PdhCollectQueryData(q.Query), 0u);
  expectItems(f.host.PdhGetFormattedCounterArray(queue.Counter), {{"_Total", 0}});
}

}  // namespace
}  // namespace px::w32
