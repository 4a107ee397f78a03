/*
 * Checks the choice of the busiest ports and the counting of TCP table rows into state and port
 * points. Small templates build IPv4 and IPv6 rows and tables from the same arguments, and parse()
 * runs the counting on a port table filled with leftovers, so each test also proves that the
 * scratch space is cleared. The selection tests compare exact order, while the sample tests sort
 * the port points first.
 */
#include "hoststat/sys/stats/socket_parse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace px::sys::stats {
namespace {

using w32::MIB_TCP6ROW;
using w32::MIB_TCP6TABLE;
using w32::MIB_TCPROW;
using w32::MIB_TCPTABLE;

// Sets the three members that the counting reads. The row type cannot be deduced from the
// arguments and must be named.
template <class Row>
Row row(std::uint32_t state, std::uint16_t local, std::uint16_t remote) {
  Row r;
  r.State = state;
  r.LocalPort = local;
  r.RemotePort = remote;
  return r;
}
// Function pointers that fix the row type, which keeps the case tables short.
const auto row4 = row<MIB_TCPROW>;
const auto row6 = row<MIB_TCP6ROW>;

// The count is taken before the rows are moved out, since a moved-from vector need not keep its
// size.
template <class Table, class Row>
Table table(std::vector<Row> rows) {
  Table t;
  t.NumEntries = static_cast<std::uint32_t>(rows.size());
  t.Table = std::move(rows);
  return t;
}

// The port points of a sample as (port, count), in no particular order but sorted by port.
std::vector<std::pair<int, int>> portPoints(const telemetry::Sample& s) {
  std::vector<std::pair<int, int>> out;
  for (const auto& m : s.GetMatches("os.net.socket.port.%")) {
    EXPECT_EQ(m.Match.Type, telemetry::kGauge);
    EXPECT_EQ(m.Substring[0], 'p');
    // The substring is the part matched by the wildcard, such as "p443"; dropping its first
    // character leaves the number.
    out.emplace_back(std::stoi(m.Substring.substr(1)), static_cast<int>(m.Match.Value));
  }
  std::sort(out.begin(), out.end());
  return out;
}

SocketStatus parse(const MIB_TCPTABLE& v4, const MIB_TCP6TABLE& v6) {
  // 65536 counts of 4 bytes are 256 KiB, so the table goes on the heap rather than the stack.
  auto ports = std::make_unique<PortTable>();
  // Garbage from an earlier tick must not leak into this one.
  ports->fill(7);
  return parseSocketStatusWindows(v4, v6, 42, 1700000000, *ports);
}

TEST(GetTopPorts, Ordering) {
  using L = std::vector<portCount>;
  struct Case {
    const char* name;
    std::size_t n;
    L in, want;
  };
  L twelveFours;
  // Ascending port order is what GetTopPorts requires of its input; the rule for equal counts
  // rests on it.
  for (std::uint16_t p = 1; p <= 12; ++p) twelveFours.push_back({p, 4});
  L tenHighest;
  for (std::uint16_t p = 12; p >= 3; --p) tenHighest.push_back({p, 4});
  // With n = 2 and the list holding counts 6 and 5, a new count of 4 would land at index 2 and is
  // refused, while a new 5 lands at index 1, in front of the old 5, which drops off. With n = 0
  // even index 0 is refused.
  const Case cases[] = {
      {"equal counts: the higher port first",
       10,
       {{22, 2}, {80, 5}, {443, 5}},
       {{443, 5}, {80, 5}, {22, 2}}},
      {"twelve equal counts keep the ten highest ports", 10, twelveFours, tenHighest},
      {"busiest first", 3, {{1, 1}, {2, 9}, {3, 4}, {4, 9}, {5, 2}}, {{4, 9}, {2, 9}, {3, 4}}},
      {"a later, smaller entry does not displace a full list",
       2,
       {{1, 5}, {2, 6}, {3, 4}},
       {{2, 6}, {1, 5}}},
      {"a later, equal entry displaces the lowest port",
       2,
       {{1, 5}, {2, 6}, {3, 5}},
       {{2, 6}, {3, 5}}},
      {"empty", 10, {}, {}},
      {"n = 0", 0, {{1, 5}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetTopPorts(c.n, c.in), c.want);
  }
}

TEST(ParseSocketStatusWindows, PortsAndStates) {
  struct Case {
    const char* name;
    std::vector<MIB_TCPROW> v4;
    std::vector<MIB_TCP6ROW> v6;
    // Ascending by port, as portPoints returns them, not by count.
    std::vector<std::pair<int, int>> ports;
    std::vector<std::pair<std::string, int>> states;  // the others are 0
  };
  // Twenty-four rows in all. Ports 1001 and 1002 lose their places, since among equal counts the
  // higher ports win.
  std::vector<MIB_TCPROW> twelve;
  for (std::uint16_t p = 1001; p <= 1012; ++p) {
    // Each port four times: two rows with it as the local and two as the remote port.
    for (int i = 0; i < 2; ++i) twelve.push_back(row4(5, p, p));
  }
  // In the first case port 80 occurs in four IPv4 rows and one IPv6 row, so 5 times; port 22 is
  // both ends of one row, so 2 times, below the minimum of 3. In the last case port 7000 counts
  // once, from its one row with a valid state; it would reach 7 if the other three rows counted.
  const Case cases[] = {
      {"80 and 443 five times, 22 twice",
       {row4(5, 80, 443), row4(5, 80, 443), row4(5, 80, 443), row4(11, 80, 443)},
       {row6(5, 80, 443), row6(5, 22, 22)},
       {{80, 5}, {443, 5}},
       {{"established", 5}, {"time_wait", 1}}},
      {"twelve ports of count four: the ten highest",
       twelve,
       {},
       {{1003, 4},
        {1004, 4},
        {1005, 4},
        {1006, 4},
        {1007, 4},
        {1008, 4},
        {1009, 4},
        {1010, 4},
        {1011, 4},
        {1012, 4}},
       {{"established", 24}}},
      {"listening only: port 0 is busiest but never reported",
       {row4(2, 22, 0), row4(2, 80, 0), row4(2, 443, 0)},
       {row6(2, 22, 0)},
       {},
       {{"listen", 4}}},
      {"every state once",
       {row4(1, 1, 1), row4(2, 2, 0), row4(3, 3, 3), row4(4, 4, 4), row4(5, 5, 5), row4(6, 6, 6)},
       {row6(7, 7, 7), row6(8, 8, 8), row6(9, 9, 9), row6(10, 10, 10), row6(11, 11, 11),
        row6(12, 12, 12)},
       {},
       {{"close", 1},
        {"listen", 1},
        {"syn_sent", 1},
        {"syn_recv", 1},
        {"established", 1},
        {"fin_wait1", 1},
        {"fin_wait2", 1},
        {"close_wait", 1},
        {"closing", 1},
        {"last_ack", 1},
        {"time_wait", 1},
        {"delete_tcb", 1}}},
      {"one family empty",
       {},
       {row6(5, 8080, 9), row6(5, 8080, 9), row6(5, 8080, 9)},
       {{9, 3}, {8080, 3}},
       {{"established", 3}}},
      {"states outside 1 to 12 count nowhere",
       {row4(0, 7000, 7000), row4(13, 7000, 7000), row4(5, 7000, 1)},
       {row6(99, 7000, 7000)},
       {},
       {{"established", 1}}},
  };
  // Lists all twelve names, so that states a case does not mention are checked to be 0.
  const char* stateNames[] = {"close",       "listen",    "syn_sent",  "syn_recv",
                              "established", "fin_wait1", "fin_wait2", "close_wait",
                              "closing",     "last_ack",  "time_wait", "delete_tcb"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketStatus r = parse(table<MIB_TCPTABLE>(c.v4), table<MIB_TCP6TABLE>(c.v6));
    ASSERT_TRUE(r.Err.ok()) << r.Err.Text();
    EXPECT_EQ(r.Sample.Host, 42u);
    EXPECT_EQ(r.Sample.Timestamp, 1700000000u);
    EXPECT_EQ(portPoints(r.Sample), c.ports);
    for (const char* state : stateNames) {
      int want = 0;
      for (const auto& [name, n] : c.states) {
        if (name == state) want = n;
      }
      const std::string metric = std::string("os.net.socket.state.") + state;
      // A state without connections must still be a point with value 0, so presence is checked
      // apart from the value.
      ASSERT_TRUE(r.Sample.Has(metric)) << metric;
      EXPECT_EQ(r.Sample.Get(metric), want) << metric;
    }
    // Twelve state points and the expected ports account for the whole sample, which rules out
    // points the checks above did not ask for.
    EXPECT_EQ(r.Sample.GetNumMetrics(), static_cast<int>(12 + c.ports.size()));
  }
}

// Three of the four rows have states outside 1 to 12, and that alone is no error. The IPv4 table
// is counted first, so the first unknown state is the 0 of its first row.
TEST(ParseSocketStatusWindows, UnknownStatesAreReportedForLogging) {
  SocketStatus r = parse(table<MIB_TCPTABLE>(std::vector{row4(0, 1, 1), row4(13, 1, 1)}),
                         table<MIB_TCP6TABLE>(std::vector{row6(99, 1, 1), row6(5, 1, 1)}));
  ASSERT_TRUE(r.Err.ok());
  EXPECT_EQ(r.UnknownStateRows, 3u);
  EXPECT_EQ(r.FirstUnknownState, 0u);
}

TEST(ParseSocketStatusWindows, BothTablesEmptyIsAnError) {
  SocketStatus r = parse(MIB_TCPTABLE{}, MIB_TCP6TABLE{});
  ASSERT_FALSE(r.Err.ok());
  EXPECT_EQ(r.Err.Text(), "no tcpSocketData available.");
  // The error is returned before any point is added, so not even the zero state points are there.
  EXPECT_EQ(r.Sample.GetNumMetrics(), 0);
}

TEST(ParseSocketStatusWindows, CountsNoMoreRowsThanTheTableHolds) {
  // A count larger than the rows present reads only the rows present.
  MIB_TCPTABLE v4 = table<MIB_TCPTABLE>(std::vector{row4(5, 1, 2)});
  // The count claims 1000 rows while one is stored; the smaller of the two bounds the walk, so
  // nothing beyond the vector is read.
  v4.NumEntries = 1000;
  SocketStatus r = parse(v4, MIB_TCP6TABLE{});
  ASSERT_TRUE(r.Err.ok());
  EXPECT_EQ(r.Sample.Get("os.net.socket.state.established"), 1);
}

}  // namespace
}  // namespace px::sys::stats
