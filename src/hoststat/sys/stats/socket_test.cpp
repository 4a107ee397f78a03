/*
 * Drives GetSocketStatus with canned TCP tables and checks the samples, check-in history and
 * back-off lines it produces. Each test fills a fakeTables, whose calls() wraps the rows as the
 * collector's table readers, and run() feeds one tick per second starting at kT0. The recording
 * state and the back-off log belong to the test, so both can be inspected after the run has
 * returned.
 */
#include "hoststat/sys/stats/socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hoststat/checkin/recording_state.h"
#include "hoststat/sys/stats/net_test_log.h"
#include "testing/collector/collector_run.h"

namespace px::sys::stats {
namespace {

constexpr std::int64_t kT0 = 1700000000;

// Tables of fixed rows; a status other than 0 makes a read fail (with the rows still in the
// answer, which the collector must not count).
struct fakeTables {
  std::vector<w32::MIB_TCPROW> v4;
  std::vector<w32::MIB_TCP6ROW> v6;
  std::uint32_t v4Status = 0, v6Status = 0;

  // The answer of a table read: the rows and the status, asked unordered.
  template <class Answer, class Row>
  static Answer answer(bool order, const std::vector<Row>& rows, std::uint32_t status) {
    // The flag is checked on each read, so a collector that asked for sorted rows would fail every
    // test here.
    EXPECT_FALSE(order);
    Answer t;
    t.Status = status;
    t.Table.Table = rows;
    t.Table.NumEntries = static_cast<std::uint32_t>(rows.size());
    return t;
  }
  // The lambdas capture this and read the rows when called, so the fakeTables must outlive the
  // returned calls.
  SocketCalls calls() {
    SocketCalls c;
    c.GetTcpTable = [this](bool order) { return answer<w32::TcpTable>(order, v4, v4Status); };
    c.GetTcp6Table = [this](bool order) { return answer<w32::Tcp6Table>(order, v6, v6Status); };
    return c;
  }
};

std::vector<telemetry::Sample> run(fakeTables& fake, int seconds, checkin::RecordingState& state,
                                   testing::LogLines& backOff) {
  const SocketCalls calls = fake.calls();
  return testing::RunCollector(
      testing::TicksFrom(kT0, seconds), state,
      [&](auto& out, auto& ticks, auto& st) {
        GetSocketStatus(out, 8, ticks, st, calls, BackOffLine(backOff));
      },
      seconds + 1);
}

w32::MIB_TCPROW established(std::uint16_t local, std::uint16_t remote) {
  w32::MIB_TCPROW r;
  r.State = w32::kMibTcpStateEstab;
  r.LocalPort = local;
  r.RemotePort = remote;
  return r;
}

using History = std::vector<std::pair<std::string, std::string>>;

TEST(GetSocketStatus, UnreadableFamilyCountsAsEmptyAndBacksOff) {
  fakeTables fake;
  // Three established rows on local port 443 give 3 for both the port and the state figure.
  fake.v4 = {established(443, 5000), established(443, 5001), established(443, 5002)};
  // These rows match the IPv4 ones in port and state, so counting them despite the failed status
  // would turn each expected 3 into 6.
  w32::MIB_TCP6ROW ghost;
  ghost.State = w32::kMibTcpStateEstab;
  ghost.LocalPort = 443;
  fake.v6 = {ghost, ghost, ghost};
  fake.v6Status = w32::kErrorInsufficientBuffer;
  checkin::RecordingState state;
  testing::LogLines backOff;
  auto sent = run(fake, 9, state, backOff);
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(sent[0].Host, 8u);
  EXPECT_EQ(sent[8].Timestamp, kT0 + 8);
  EXPECT_EQ(sent[0].Get("os.net.socket.port.p443"), 3);
  EXPECT_EQ(sent[0].Get("os.net.socket.state.established"), 3);
  // Logged at 0, 3 and 8 seconds.
  EXPECT_EQ(backOff.Lines(), std::vector<std::string>(3, "QuerySocketv6Status: operation failed."));
  // One entry per tick: a single unreadable family still leaves every check-in OK.
  EXPECT_EQ(state.History(), History(9, {"OK", ""}));
}

TEST(GetSocketStatus, BothTablesEmptySendsNothing) {
  fakeTables fake;
  // Only IPv4 fails; IPv6 reads successfully but has no rows, which is why no QuerySocketv6Status
  // line is expected.
  fake.v4Status = w32::kErrorGenFailure;
  checkin::RecordingState state;
  testing::LogLines backOff;
  auto sent = run(fake, 2, state, backOff);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(state.History(), (History{{"Error", ""}, {"Error", ""}}));
  // Two ticks yield one line of each message, because the repeat one second later is held back for
  // both.
  EXPECT_EQ(backOff.Lines(), (std::vector<std::string>{"QuerySocketv4Status: operation failed.",
                                                       "ParseSocketStatus: no tcpSocketData "
                                                       "available."}));
}

TEST(GetSocketStatus, RowsWithAnUnknownStateAreLoggedAtDebug) {
  fakeTables fake;
  fake.v4 = {established(1, 2)};
  // State 0 lies outside 1 to 12, while the second row stays valid so that a sample is still sent.
  fake.v4[0].State = 0;
  fake.v4.push_back(established(1, 2));
  testing::LogCapture log(log::DEBUG);
  checkin::RecordingState state;
  testing::LogLines backOff;
  auto sent = run(fake, 1, state, backOff);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Get("os.net.socket.state.established"), 1);
  ASSERT_EQ(log->Lines().size(), 1u);
  const std::string line = log->Lines()[0];
  EXPECT_NE(line.find("[DEBUG]"), std::string::npos) << line;
  EXPECT_NE(line.find("] 1 TCP connection rows with a state outside 1 to 12 (the first: 0)"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace px::sys::stats
