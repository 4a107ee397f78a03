/*
 * Checks the conversions from raw counter arrays and TCP and IP statistics records to samples,
 * without any call layer. The interface cases build four counter arrays by hand, parse them and
 * compare the whole name-to-value map, so a surplus point fails a case just as a missing one does.
 * The TCP and IP cases pass an IPv4 and an IPv6 record and check the member-by-member sums, their
 * wrap at 32 bits and which member feeds which metric.
 */
#include "hoststat/sys/stats/net_parse.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace px::sys::stats {
namespace {

using w32::PDH_FMT_COUNTERVALUE_ITEM;
using w32::PdhCounterArray;

// One counter reading. The status defaults to 0, so a case names it just where the status matters.
struct item {
  const char* name;
  double value;
  std::uint32_t status = 0;
};

// Builds one row as the counter read would return it. The row's own status is separate from the
// items' statuses: array({}, status) is a failed row without items, while an item's status
// concerns that one reading.
PdhCounterArray array(std::vector<item> items, std::uint32_t status = 0) {
  PdhCounterArray a;
  a.Status = status;
  for (const item& i : items) {
    PDH_FMT_COUNTERVALUE_ITEM it;
    it.Name = i.name;
    it.Item.Status = i.status;
    it.Item.Value = i.value;
    a.Items.push_back(it);
  }
  a.ItemCount = static_cast<std::uint32_t>(a.Items.size());
  return a;
}

// Flattens a sample for comparison with a literal map. The type check does not stop the walk, so
// each point of a wrong type is reported by its name.
std::map<std::string, double> points(const telemetry::Sample& s) {
  std::map<std::string, double> out;
  for (const telemetry::Specimen& p : s.Points()) {
    EXPECT_EQ(p.Type, telemetry::kGauge) << p.Name;
    out[p.Name] = p.Value;
  }
  return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// With this item status a reading is left out, whereas veth2 below has status 1 and its value
// still counts.
constexpr std::uint32_t kInvalidData = 0xC0000BBA;

// Each row gives one point per usable interface and one total, and the total is there even when
// nothing was usable. In the case of names that scrub alike, "Eth 0" and "eth.0" both become
// eth_0: the point keeps the later 2, while the total is 1 + 2 + 4 = 7.
TEST(ParseNetStatusWindows, InterfacePointsAndSums) {
  struct Case {
    const char* name;
    // In the order rx_packets, tx_packets, rx_bytes, tx_bytes. The position alone decides which
    // metric a row feeds.
    std::array<PdhCounterArray, 4> rows;
    std::map<std::string, double> want;
  };
  const Case cases[] = {
      {"two interfaces and the source's own total, which is skipped",
       {array({{"Ethernet", 100}, {"Wi-Fi", 50}, {"_Total", 999}}),
        array({{"Ethernet", 10}, {"Wi-Fi", 5}, {"_Total", 999}}),
        array({{"Ethernet", 1000}, {"Wi-Fi", 500.5}}), array({{"Ethernet", 0}, {"Wi-Fi", 1}})},
       {{"os.net.ethernet.rx_packets", 100},
        {"os.net.wi_fi.rx_packets", 50},
        {"os.net.rx_packets", 150},
        {"os.net.ethernet.tx_packets", 10},
        {"os.net.wi_fi.tx_packets", 5},
        {"os.net.tx_packets", 15},
        {"os.net.ethernet.rx_bytes", 1000},
        {"os.net.wi_fi.rx_bytes", 500.5},
        {"os.net.rx_bytes", 1500.5},
        {"os.net.ethernet.tx_bytes", 0},
        {"os.net.wi_fi.tx_bytes", 1},
        {"os.net.tx_bytes", 1}}},
      {"only _Total: one total point per row, 0",
       {array({{"_Total", 5}}), array({{"_Total", 5}}), array({{"_Total", 5}}),
        array({{"_Total", 5}})},
       {{"os.net.rx_packets", 0},
        {"os.net.tx_packets", 0},
        {"os.net.rx_bytes", 0},
        {"os.net.tx_bytes", 0}}},
      {"no interfaces",
       {array({}), array({}), array({}), array({})},
       {{"os.net.rx_packets", 0},
        {"os.net.tx_packets", 0},
        {"os.net.rx_bytes", 0},
        {"os.net.tx_bytes", 0}}},
      {"new, reset, infinite or negative readings are left out of points and sums",
       {array({{"eth0", 7}, {"veth1", 0, kInvalidData}, {"veth2", 3, 1}}),
        array({{"eth0", kInf}, {"veth1", kNaN}}), array({{"eth0", -5}}), array({})},
       {{"os.net.eth0.rx_packets", 7},
        {"os.net.veth2.rx_packets", 3},
        {"os.net.rx_packets", 10},
        {"os.net.tx_packets", 0},
        {"os.net.rx_bytes", 0},
        {"os.net.tx_bytes", 0}}},
      {"names that scrub alike keep the later value, the sum counts both; an empty name",
       {array({{"Eth 0", 1}, {"eth.0", 2}, {"", 4}}), array({}), array({}), array({})},
       {{"os.net.eth_0.rx_packets", 2},
        {"os.net..rx_packets", 4},
        {"os.net.rx_packets", 7},
        {"os.net.tx_packets", 0},
        {"os.net.rx_bytes", 0},
        {"os.net.tx_bytes", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetStatus r = parseNetStatusWindows(c.rows, 7, 1700000001);
    EXPECT_TRUE(r.Err.ok()) << r.Err.Text();
    EXPECT_EQ(r.Sample.Host, 7u);
    EXPECT_EQ(r.Sample.Timestamp, 1700000001u);
    // Exact comparison of doubles works here because the values and sums, such as 1000 + 500.5 =
    // 1500.5, have exact binary forms.
    EXPECT_EQ(points(r.Sample), c.want);
  }
}

TEST(ParseNetStatusWindows, UnreadableRowIsTheError) {
  // Rows 1 and 3 fail with different statuses, so the error text shows which of the two was kept.
  // Row 2 lies between them and proves that a failure does not end the walk.
  std::array<PdhCounterArray, 4> rows{array({{"eth0", 1}}), array({}, w32::kPdhInvalidHandle),
                                      array({{"eth0", 3}}), array({}, w32::kPdhCstatusNoCounter)};
  NetStatus r = parseNetStatusWindows(rows, 1, 1);
  ASSERT_FALSE(r.Err.ok());
  // The last failing row's error.
  EXPECT_EQ(r.Err.Text(), "The specified counter could not be found.");
  // The other rows are still read.
  EXPECT_EQ(r.Sample.Get("os.net.rx_bytes"), 3);
  // Row 1 failed and still has its total point, so a caller must go by Err and not by the presence
  // of points.
  EXPECT_TRUE(r.Sample.Has("os.net.tx_packets"));
}

// The two families are added as 32-bit numbers before the conversion to double: 4,000,000,000 +
// 500,000,000 gives 4,500,000,000 - 2^32 = 205,032,704, and 0xFFFFFFFF + 1 gives 0.
TEST(ParseFamilyStats, SumsWrapAt32Bits) {
  w32::MIB_TCPSTATS t4, t6;
  t4.InSegs = 4'000'000'000u;
  t6.InSegs = 500'000'000u;
  t4.CurrEstab = 0xFFFFFFFFu;
  t6.CurrEstab = 1;
  t4.OutRsts = 12;
  telemetry::Sample tcp = parseTcpNetStatsWindows(t4, t6, 3, 99);
  EXPECT_EQ(tcp.Get("os.netstat.tcp.insegs"), 4'500'000'000.0 - 4294967296.0);
  EXPECT_EQ(tcp.Get("os.netstat.tcp.currestab"), 0);
  EXPECT_EQ(tcp.Get("os.netstat.tcp.outrsts"), 12);

  w32::MIB_IPSTATS i4, i6;
  i4.InReceives = 4'000'000'000u;
  i6.InReceives = 500'000'000u;
  telemetry::Sample ip = parseIpNetStatsWindows(i4, i6, 3, 99);
  EXPECT_EQ(ip.Get("os.netstat.ip.inreceives"), 205'032'704);
}

// Every sent field comes from its own member of the record, and the unsent ones stay out.
TEST(ParseFamilyStats, FieldsAndTypes) {
  // The records are 32-bit fields in the platform's order: fill them as arrays.
  std::array<std::uint32_t, 15> tv;
  // Each member gets its own value, so a metric read from the wrong member shows up. Members 0 to
  // 3 and 14, holding 100 to 103 and 114, are not sent.
  for (std::uint32_t k = 0; k < tv.size(); ++k) tv[k] = 100 + k;
  // bit_cast compiles only if the record is exactly as large as the array, 15 * 4 = 60 bytes, so
  // an added or dropped member stops the build.
  const auto t = std::bit_cast<w32::MIB_TCPSTATS>(tv);
  telemetry::Sample tcp = parseTcpNetStatsWindows(t, w32::MIB_TCPSTATS{}, 3, 99);
  const std::map<std::string, double> wantTcp = {
      {"os.netstat.tcp.activeopens", 104},  {"os.netstat.tcp.passiveopens", 105},
      {"os.netstat.tcp.attemptfails", 106}, {"os.netstat.tcp.estabresets", 107},
      {"os.netstat.tcp.currestab", 108},    {"os.netstat.tcp.insegs", 109},
      {"os.netstat.tcp.outsegs", 110},      {"os.netstat.tcp.retranssegs", 111},
      {"os.netstat.tcp.inerrs", 112},       {"os.netstat.tcp.outrsts", 113}};
  std::map<std::string, double> got;
  for (const auto& p : tcp.Points()) {
    EXPECT_EQ(p.Type, telemetry::kDerive) << p.Name;
    got[p.Name] = p.Value;
  }
  EXPECT_EQ(got, wantTcp);
  EXPECT_EQ(tcp.Host, 3u);
  EXPECT_EQ(tcp.Timestamp, 99u);

  // The same scheme for IP: the values run from 200 to 222, and 200, 201, 210 and 220 to 222 are
  // not sent.
  std::array<std::uint32_t, 23> iv;
  for (std::uint32_t k = 0; k < iv.size(); ++k) iv[k] = 200 + k;
  const auto i = std::bit_cast<w32::MIB_IPSTATS>(iv);
  // The filled record is the second argument here and was the first for TCP; the empty one adds 0
  // to each sum.
  telemetry::Sample ip = parseIpNetStatsWindows(w32::MIB_IPSTATS{}, i, 3, 99);
  const std::map<std::string, double> wantIp = {
      {"os.netstat.ip.inreceives", 202},      {"os.netstat.ip.inhdrerrors", 203},
      {"os.netstat.ip.inaddrerrors", 204},    {"os.netstat.ip.forwdatagrams", 205},
      {"os.netstat.ip.inunknownprotos", 206}, {"os.netstat.ip.indiscards", 207},
      {"os.netstat.ip.indelivers", 208},      {"os.netstat.ip.outrequests", 209},
      {"os.netstat.ip.outdiscards", 211},     {"os.netstat.ip.outnoroutes", 212},
      {"os.netstat.ip.reasmtimeout", 213},    {"os.netstat.ip.reasmreqds", 214},
      {"os.netstat.ip.reasmoks", 215},        {"os.netstat.ip.reasmfails", 216},
      {"os.netstat.ip.fragoks", 217},         {"os.netstat.ip.fragfails", 218},
      {"os.netstat.ip.fragcreates", 219}};
  // Without this the TCP points would still be in the map and the comparison would fail.
  got.clear();
  for (const auto& p : ip.Points()) {
    EXPECT_EQ(p.Type, telemetry::kDerive) << p.Name;
    got[p.Name] = p.Value;
  }
  EXPECT_EQ(got, wantIp);
}

}  // namespace
}  // namespace px::sys::stats
