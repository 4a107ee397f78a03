/*
 * Drives ReadGrowingTable with a scripted table call and checks the returned status, how many size
 * queries were made and how often the buffer reached the consumer. One test covers growth between
 * query and read; the other covers a failure unrelated to size.
 */
#include "w32/windows/table_read.h"

#include <gtest/gtest.h>

#include "w32/w32.h"
#include "w32/windows/fake_table_call.h"

namespace px::w32::windows {
namespace {

TEST(ReadGrowingTable, RepeatsTheReadWhileTheTableOutgrowsTheMargin) {
  struct Case {
    const char* name;
    FakeTableCall table;
    std::uint32_t status;
    int sizeQueries;
  };
  // A growth of 400 is absorbed in one run and 401 forces a second, which pins the edge of the
  // margin. Three growing reads use up three of the four attempts, so the last one still succeeds.
  Case cases[] = {
      {"steady", {}, 0, 1},
      {"grew within the margin", {.growth = 400, .growingReads = 1}, 0, 1},
      {"grew past the margin once", {.growth = 401, .growingReads = 1}, 0, 2},
      {"grew past the margin three times", {.growth = 5000, .growingReads = 3}, 0, 4},
      {"keeps outgrowing every read",
       {.growth = 5000, .growingReads = 100},
       kErrorInsufficientBuffer,
       kTableReadAttempts},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    int used = 0;
    const std::uint32_t status =
        ReadGrowingTable(kFakeTableProtocol, c.table, [&](const void* b, std::size_t n) {
          ++used;
          EXPECT_GE(n, c.table.bytes);
          EXPECT_EQ(static_cast<const unsigned char*>(b)[c.table.bytes - 1], kFakeTableFill);
        });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(c.table.sizeQueries, c.sizeQueries);
    // The consumer must see the table once on success and not at all when the attempts run out.
    EXPECT_EQ(used, status == 0 ? 1 : 0);
  }
}

TEST(ReadGrowingTable, OtherFailuresAreNotRepeated) {
  constexpr SizedBufferProtocol protocol{
      .sizeStatus = kErrorInsufficientBuffer, .margin = 0, .noMemoryStatus = 8};
  int calls = 0;
  const std::uint32_t status = ReadGrowingTable(
      protocol,
      [&](void*, unsigned long*) {
        // kErrorNotSupported differs from sizeStatus, so the loop condition ends the retries after
        // this single call.
        ++calls;
        return kErrorNotSupported;
      },
      [](const void*, std::size_t) { ADD_FAILURE(); });
  EXPECT_EQ(status, kErrorNotSupported);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace px::w32::windows
