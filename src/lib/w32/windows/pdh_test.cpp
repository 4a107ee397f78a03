// The performance-counter wrappers. Wine implements queries and fixed counters, but not
// wildcard instances, and reading a counter array ends the process there: those checks run on
// Windows only.
#include <gtest/gtest.h>

#include "w32/windows/platform.h"
#include "w32/windows/testing.h"

namespace px::w32 {
namespace {

using windows::RunningUnderWine;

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
