// The performance-counter wrappers. Wine implements queries and fixed counters, but not
// wildcard instances, and reading a counter array ends the process there: those checks run on
// Windows only.
#include <gtest/gtest.h>

#include "testing/base/temp_dir.h"
#include "testing/base/wine.h"
#include "w32/windows/platform.h"

namespace px::w32 {
namespace {

using px::testing::RunningUnderWine;

constexpr const char* kProcessorTotal = "\\Processor(_Total)\\% Processor Time";

TEST(Pdh, QueryLifecycleWithAFixedCounter) {
  PdhQuery q = PdhOpenQuery();
  ASSERT_EQ(q.Status, 0u);
  ASSERT_NE(q.Query, 0u);
  PdhCounter c = PdhAddCounter(q.Query, kProcessorTotal);
  ASSERT_EQ(c.Status, 0u) << PdhErrorCode(c.Status).Text();
  EXPECT_NE(c.Counter, 0u);
  EXPECT_EQ(PdhCollectQueryData(q.Query), 0u);
  EXPECT_EQ(PdhCollectQueryData(q.Query), 0u);
  EXPECT_EQ(PdhCloseQuery(q.Query), 0u);
}

TEST(Pdh, BadPathsAndHandlesGiveStatuses) {
  PdhQuery q = PdhOpenQuery();
  ASSERT_EQ(q.Status, 0u);
  const std::string bad[] = {
      "\\No Such Object(*)\\No Such Counter",
      "not a counter path",
      std::string("\\Processor(_Total)\\% Processor Time\0tail", 40),
  };
  for (const std::string& path : bad) {
    PdhCounter c = PdhAddCounter(q.Query, path);
    EXPECT_NE(c.Status, 0u) << path;
    EXPECT_EQ(c.Counter, 0u) << path;
  }
  EXPECT_EQ(PdhAddCounter(q.Query, bad[2]).Status, kPdhInvalidArgument);
  EXPECT_EQ(PdhCloseQuery(q.Query), 0u);

  EXPECT_NE(PdhCollectQueryData(0), 0u);
  EXPECT_NE(PdhAddCounter(0, kProcessorTotal).Status, 0u);
  // A counter that could not be added reads as an invalid handle, also under Wine (whose
  // counter-array function would end the process).
  PdhCounterArray none = PdhGetFormattedCounterArray(0);
  EXPECT_EQ(none.Status, kPdhInvalidHandle);
  EXPECT_TRUE(none.Items.empty());
}

// The statuses a counter-based collector's set-up meets: a query with nothing to collect
// (priming fails), a row that cannot be added while another can (the query still collects).
TEST(Pdh, SetUpFailureStatuses) {
  PdhQuery empty = PdhOpenQuery();
  ASSERT_EQ(empty.Status, 0u);
  const std::uint32_t prime = PdhCollectQueryData(empty.Query);
  EXPECT_NE(prime, 0u);
  EXPECT_FALSE(PdhErrorCode(prime).Text().empty());
  EXPECT_EQ(PdhCloseQuery(empty.Query), 0u);

  PdhQuery q = PdhOpenQuery();
  ASSERT_EQ(q.Status, 0u);
  ASSERT_EQ(PdhAddCounter(q.Query, kProcessorTotal).Status, 0u);
  PdhCounter bad = PdhAddCounter(q.Query, "\\PhysicalDisk(*)\\No Such Counter");
  EXPECT_NE(bad.Status, 0u);
  EXPECT_EQ(bad.Counter, 0u);
  EXPECT_EQ(PdhCollectQueryData(q.Query), 0u);
  EXPECT_EQ(PdhCloseQuery(q.Query), 0u);
}

TEST(Pdh, NoRunningDiskTotalsNorSwapCounters) {
  EXPECT_EQ(GetDiskIoTotals(0).Status, kErrorNotSupported);
  EXPECT_TRUE(GetDiskIoTotals(0).Disks.empty());
  EXPECT_FALSE(GetSwapCounters().Ok);
}

TEST(Pdh, FormattedArrayOfAWildcardCounter) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine has no wildcard counters nor counter arrays";
  PdhQuery q = PdhOpenQuery();
  ASSERT_EQ(q.Status, 0u);
  // An instantaneous counter: one collection gives its values.
  PdhCounter disks = PdhAddCounter(q.Query, "\\PhysicalDisk(*)\\Current Disk Queue Length");
  ASSERT_EQ(disks.Status, 0u) << PdhErrorCode(disks.Status).Text();
  ASSERT_EQ(PdhCollectQueryData(q.Query), 0u);

  PdhCounterArray all = PdhGetFormattedCounterArray(disks.Counter);
  ASSERT_EQ(all.Status, 0u) << PdhErrorCode(all.Status).Text();
  ASSERT_EQ(all.ItemCount, all.Items.size());
  bool sawTotal = false;
  for (const PDH_FMT_COUNTERVALUE_ITEM& item : all.Items) {
    EXPECT_FALSE(item.Name.empty());
    EXPECT_GE(item.Item.Value, 0.0) << item.Name;
    sawTotal = sawTotal || item.Name == "_Total";
  }
  EXPECT_TRUE(sawTotal);

  PdhCounterArray bad = PdhGetFormattedCounterArray(0);
  EXPECT_NE(bad.Status, 0u);
  EXPECT_TRUE(bad.Items.empty());
  EXPECT_EQ(PdhCloseQuery(q.Query), 0u);
}

}  // namespace
}  // namespace px::w32
