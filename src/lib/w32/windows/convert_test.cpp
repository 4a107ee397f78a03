/*
 * Checks the record conversions, the two-call buffer protocol and the run-time function lookup on
 * inputs the tests control. Helpers lay out byte buffers as the platform would, a count followed
 * by rows or an item array followed by its names, and the tests convert them and compare field by
 * field. Several cases pass a size or count that disagrees with the buffer, so the limit on
 * reading is tested as well as the copying. The protocol test drives a fake call that counts its
 * uses, and the lookup test compares against the real kernel32.
 */
#include "w32/windows/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "w32/windows/fake_table_call.h"
#include "w32/windows/platform.h"
#include "w32/windows/proc.h"
#include "w32/windows/sized_buffer.h"

namespace px::w32::windows {
namespace {

// Builds a buffer as the platform lays out a table: a 32-bit count, then the rows.
template <class Row>
std::vector<std::uint64_t> tableBuffer(std::uint32_t count, const std::vector<Row>& rows,
                                       std::size_t* size) {
  *size = 4 + rows.size() * sizeof(Row);
  // Rounds up to whole words: two 20-byte rows give a size of 44, so 6 words or 48 bytes. The size
  // handed back stays 44, which keeps the padding out of what the converter is told.
  std::vector<std::uint64_t> storage((*size + 7) / 8);  // 8-byte aligned, as from malloc
  std::memcpy(storage.data(), &count, 4);
  // Rows start right after the count, at offset 4, because neither row type needs more than 4-byte
  // alignment.
  std::memcpy(reinterpret_cast<char*>(storage.data()) + 4, rows.data(), rows.size() * sizeof(Row));
  return storage;
}

// The field holds the wire bytes read as a little-endian number, so 0x5000 swaps to 0x0050, which
// is 80.
TEST(PortFromNetworkOrder, SwapsTheLowTwoBytes) {
  EXPECT_EQ(PortFromNetworkOrder(0x5000), 80);          // 00 50 on the wire
  EXPECT_EQ(PortFromNetworkOrder(0xBB01), 443);         // 01 BB
  EXPECT_EQ(PortFromNetworkOrder(0xFFFF1234), 0x3412);  // high half ignored
}

TEST(ConvertTcpTable, CopiesRowsWithPortsInHostOrder) {
  ::MIB_TCPROW listen{};
  listen.dwState = MIB_TCP_STATE_LISTEN;
  listen.dwLocalAddr = 0x0100007F;  // 127.0.0.1
  listen.dwLocalPort = 0x901F;      // 8080
  ::MIB_TCPROW estab{};
  estab.dwState = MIB_TCP_STATE_ESTAB;
  estab.dwLocalAddr = 0x0100007F;
  estab.dwLocalPort = 0x39C3;  // 49977 (C3 39 on the wire)
  // 10.0.0.2. Its bytes all differ in position from the local address, so mixing up the two
  // address fields would show.
  estab.dwRemoteAddr = 0x0200000A;
  estab.dwRemotePort = 0xBB01;  // 443
  std::size_t size = 0;
  auto buffer = tableBuffer<::MIB_TCPROW>(2, {listen, estab}, &size);

  MIB_TCPTABLE t = ConvertTcpTable(buffer.data(), size);
  ASSERT_EQ(t.NumEntries, 2u);
  ASSERT_EQ(t.Table.size(), 2u);
  EXPECT_EQ(t.Table[0].State, kMibTcpStateListen);
  // Addresses keep network byte order through the conversion; only the ports are swapped.
  EXPECT_EQ(t.Table[0].LocalAddr, 0x0100007Fu);
  EXPECT_EQ(t.Table[0].LocalPort, 8080);
  // The listener's remote fields were left at zero, and zero swaps to zero.
  EXPECT_EQ(t.Table[0].RemotePort, 0);
  EXPECT_EQ(t.Table[1].State, kMibTcpStateEstab);
  EXPECT_EQ(t.Table[1].LocalPort, 49977);
  EXPECT_EQ(t.Table[1].RemoteAddr, 0x0200000Au);
  EXPECT_EQ(t.Table[1].RemotePort, 443);
}

TEST(ConvertTcpTable, NeverReadsPastTheBuffer) {
  ::MIB_TCPROW row{};
  row.dwState = MIB_TCP_STATE_LISTEN;
  // claimed is the count written into the buffer, size is what the converter is told, and rows is
  // how many must come back.
  struct Case {
    std::uint32_t claimed;
    std::size_t size;
    std::size_t rows;
  };
  const Case cases[] = {
      {1000, 4 + 20, 1},  // count larger than the buffer holds
      {1, 4 + 19, 0},     // a row cut short
      {1, 3, 0},          // not even the count
      {0, 4 + 20, 0},     // no rows
  };
  for (const Case& c : cases) {
    std::size_t size = 0;
    // The buffer holds one complete row in every case, and c.size rather than size goes to the
    // converter. With 23 bytes declared, a converter that trusted the count would find a readable
    // row and return 1 instead of 0.
    auto buffer = tableBuffer<::MIB_TCPROW>(c.claimed, {row}, &size);
    MIB_TCPTABLE t = ConvertTcpTable(buffer.data(), c.size);
    EXPECT_EQ(t.Table.size(), c.rows) << c.claimed << " " << c.size;
    // The count must describe the rows kept, not the rows claimed: 1000 claimed with room for one
    // gives 1.
    EXPECT_EQ(t.NumEntries, c.rows);
  }
}

TEST(ConvertTcp6Table, CopiesAddressesScopesAndPorts) {
  ::MIB_TCP6ROW row{};
  row.State = MIB_TCP_STATE_ESTAB;
  // The eight nonzero tail bytes all differ, so a shifted or reordered copy fails the comparison.
  const std::uint8_t local[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t remote[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(&row.LocalAddr, local, 16);
  std::memcpy(&row.RemoteAddr, remote, 16);
  // Local and remote scopes differ so that an exchange of the two is caught. They are plain
  // numbers and come through unswapped.
  row.dwLocalScopeId = 7;
  row.dwLocalPort = 0x1600;  // 22
  row.dwRemoteScopeId = 9;
  row.dwRemotePort = 0x50C3;  // 50000
  std::size_t size = 0;
  auto buffer = tableBuffer<::MIB_TCP6ROW>(3, {row}, &size);  // claims one row too many

  MIB_TCP6TABLE t = ConvertTcp6Table(buffer.data(), size);
  ASSERT_EQ(t.Table.size(), 1u);
  EXPECT_EQ(t.NumEntries, 1u);
  const MIB_TCP6ROW& r = t.Table[0];
  EXPECT_EQ(r.State, kMibTcpStateEstab);
  EXPECT_EQ(0, std::memcmp(r.LocalAddr.data(), local, 16));
  EXPECT_EQ(0, std::memcmp(r.RemoteAddr.data(), remote, 16));
  EXPECT_EQ(r.LocalScopeId, 7u);
  EXPECT_EQ(r.LocalPort, 22);
  EXPECT_EQ(r.RemoteScopeId, 9u);
  EXPECT_EQ(r.RemotePort, 50000);
}

// An item array as the platform returns it: the items, then their names in the same buffer.
struct CounterBuffer {
  // Words rather than bytes, so that the item array at the front is aligned for its pointers and
  // doubles.
  std::vector<std::uint64_t> storage;
  std::size_t size = 0;
};
// Sums the name lengths first and sizes the storage once, because the items hold pointers into it
// and a later resize could leave them dangling. Returning the buffer is fine since moving a vector
// keeps its heap block; a copy's names would still point into the original.
CounterBuffer counterBuffer(const std::vector<std::pair<std::string, double>>& items) {
  std::size_t names = 0;
  for (const auto& [name, v] : items) names += name.size() + 1;
  CounterBuffer b;
  b.size = items.size() * sizeof(::PDH_FMT_COUNTERVALUE_ITEM_A) + names;
  b.storage.resize((b.size + 7) / 8);
  auto* array = reinterpret_cast<::PDH_FMT_COUNTERVALUE_ITEM_A*>(b.storage.data());
  char* text = reinterpret_cast<char*>(array + items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::memcpy(text, items[i].first.c_str(), items[i].first.size() + 1);
    array[i].szName = text;
    // The item's index serves as its status, so each item carries a different one.
    array[i].FmtValue.CStatus = static_cast<DWORD>(i);
    array[i].FmtValue.doubleValue = items[i].second;
    text += items[i].first.size() + 1;
  }
  return b;
}

TEST(ConvertCounterItems, CopiesNamesStatusesAndValuesInOrder) {
  CounterBuffer b = counterBuffer({{"0 C:", 1.5}, {"1 D: E:", 0}, {"_Total", 1.5e12}});
  auto items = ConvertCounterItems(b.storage.data(), b.size, 3);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Name, "0 C:");
  EXPECT_EQ(items[0].Item.Value, 1.5);
  EXPECT_EQ(items[1].Name, "1 D: E:");
  EXPECT_EQ(items[1].Item.Status, 1u);
  EXPECT_EQ(items[2].Name, "_Total");
  EXPECT_EQ(items[2].Item.Value, 1.5e12);
}

TEST(ConvertCounterItems, StaysInsideTheBuffer) {
  CounterBuffer b = counterBuffer({{"a", 1}, {"b", 2}});
  // A count beyond the array is cut to the items the buffer holds.
  EXPECT_EQ(ConvertCounterItems(b.storage.data(), b.size, 50).size(), 2u);
  EXPECT_TRUE(ConvertCounterItems(b.storage.data(), b.size, 0).empty());
  // A name running to the end of the buffer without its NUL is cut there.
  auto items = ConvertCounterItems(b.storage.data(), b.size - 1, 2);
  ASSERT_EQ(items.size(), 2u);
  // Each name takes two bytes, the letter and its NUL. One byte less drops just the NUL of the
  // last name, so the text survives whole.
  EXPECT_EQ(items[1].Name, "b");
  // A name pointing outside the buffer is not read.
  static const char elsewhere[] = "elsewhere";
  reinterpret_cast<::PDH_FMT_COUNTERVALUE_ITEM_A*>(b.storage.data())[0].szName =
      const_cast<char*>(elsewhere);
  items = ConvertCounterItems(b.storage.data(), b.size, 2);
  EXPECT_EQ(items[0].Name, "");
  // Only the name is lost; the item itself and its value are kept.
  EXPECT_EQ(items[0].Item.Value, 1);
}

TEST(PackTokenPrivileges, WritesCountThenLuidHalvesAndAttributes) {
  TOKEN_PRIVILEGES p;
  p.Privileges = {{.Luid = 20, .Attributes = kSePrivilegeEnabled},
                  {.Luid = 0x0000000700000005, .Attributes = 0}};
  std::vector<std::uint32_t> words = PackTokenPrivileges(p);
  // Count 2, then 20 split into low 20 and high 0 with attribute 2, then 0x0000000700000005 split
  // into low 5 and high 7 with attribute 0.
  EXPECT_EQ(words, (std::vector<std::uint32_t>{2, 20, 0, 2, 5, 7, 0}));

  // Reads the same words through the platform's own type, which proves the layout and not just the
  // word order expected above.
  const auto* platform = reinterpret_cast<const ::TOKEN_PRIVILEGES*>(words.data());
  EXPECT_EQ(platform->PrivilegeCount, 2u);
  EXPECT_EQ(platform->Privileges[0].Luid.LowPart, 20u);
  EXPECT_EQ(platform->Privileges[0].Attributes, static_cast<DWORD>(SE_PRIVILEGE_ENABLED));
  EXPECT_EQ(platform->Privileges[1].Luid.HighPart, 7);

  // An empty list still yields the count word.
  EXPECT_EQ(PackTokenPrivileges(TOKEN_PRIVILEGES{}), std::vector<std::uint32_t>{0});
}

TEST(CallWithSizedBuffer, FollowsTheTwoCallProtocol) {
  struct Case {
    const char* name;
    FakeTableCall call;
    std::uint32_t status;
    int calls;
    bool used;
  };
  // The fake reports 100 bytes, so the read is offered 500. Growth of 400 makes the table exactly
  // 500 and it still fits; growth of 401 makes it 501 and the read fails.
  Case cases[] = {
      {"filled at the second call", {.bytes = 100}, 0, 2, true},
      {"grew by less than the margin",
       {.bytes = 100, .growth = 400, .growingReads = 1},
       0,
       2,
       true},
      {"grew by more than the margin",
       {.bytes = 100, .growth = 401, .growingReads = 1},
       kErrorInsufficientBuffer,
       2,
       false},
      {"first call reports nothing to return", {.sizeQueryStatus = 0}, 0, 1, false},
      {"first call fails", {.sizeQueryStatus = kErrorNotSupported}, kErrorNotSupported, 1, false},
  };
  // Taken by reference because the fake keeps its counters in c.call, and they are checked after
  // the run.
  for (Case& c : cases) {
    bool used = false;
    std::size_t usedSize = 0;
    std::uint32_t status =
        CallWithSizedBuffer(kFakeTableProtocol, c.call, [&](const void* b, std::size_t n) {
          used = true;
          usedSize = n;
          EXPECT_EQ(static_cast<const unsigned char*>(b)[0], kFakeTableFill);
        });
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(c.call.sizeQueries + c.call.reads, c.calls) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
    // Only a read records an offered size, so the cases that end at the size query are left out.
    if (c.calls == 2) {
      EXPECT_EQ(c.call.offeredSize, c.call.reportedSize + kFakeTableProtocol.margin) << c.name;
    }
    if (used) {
      // The fake leaves the size alone when a read fits, so the callback sees the 500 bytes
      // offered even where the table fills only 100.
      EXPECT_EQ(usedSize, c.call.reportedSize + kFakeTableProtocol.margin) << c.name;
    }
  }
}

TEST(Proc, LooksUpOnceAcrossThreadsAndReportsMissingEntries) {
  const Proc<decltype(::GetTickCount)> tickCount{L"kernel32.dll", "GetTickCount"};
  std::vector<void*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element, so the vector needs no lock; the joins below come before
    // any element is read.
    threads.emplace_back([&, i] { seen[i] = reinterpret_cast<void*>(tickCount.Get()); });
  }
  for (auto& t : threads) t.join();
  const auto* expected = reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount"));
  // Without this check, a lookup that failed everywhere would match a null expectation.
  ASSERT_NE(expected, nullptr);
  for (void* p : seen) EXPECT_EQ(p, expected);

  const Proc<decltype(::GetTickCount)> noFunction{L"kernel32.dll", "NoSuchFunction"};
  EXPECT_EQ(noFunction.Get(), nullptr);
  const Proc<decltype(::GetTickCount)> noDll{L"no-such-library.dll", "GetTickCount"};
  EXPECT_EQ(noDll.Get(), nullptr);
}

}  // namespace
}  // namespace px::w32::windows
