// The network collector on the Linux source of the call layer, over a fixture tree whose
// /proc/net/dev changes before every collection: rates per second, loopback left out,
// interfaces without a rate (new, or reset) left out of points and sums, and the 32-bit TCP and
// IP counters of /proc/net/snmp and snmp6.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/clock/manual_clock.h"
#include "hoststat/checkin/recording_state.h"
#include "hoststat/sys/stats/net.h"
#include "hoststat/sys/stats/net_test_log.h"
#include "testing/base/temp_dir.h"
#include "testing/collector/collector_run.h"
#include "w32/linux/host.h"

namespace px::sys::stats {
namespace {

// The order of the counters is that of the columns in the file, and the brace lists below rely on
// it.
struct dev {
  const char* name;
  unsigned long long rxBytes, rxPackets, txBytes, txPackets;
};

// Builds the text of /proc/net/dev: two heading lines, then one line per interface with 16
// columns, eight for receiving and eight for sending. Bytes and packets lead each half, and the
// other six columns are zero.
std::string netDev(const std::vector<dev>& devs) {
  std::string s =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n";
  for (const dev& d : devs) {
    s += std::string(d.name) + ": " + std::to_string(d.rxBytes) + " " +
         std::to_string(d.rxPackets) + " 0 0 0 0 0 0 " + std::to_string(d.txBytes) + " " +
         std::to_string(d.txPackets) + " 0 0 0 0 0 0\n";
  }
  return s;
}

// The kernel's counters are 64-bit: InSegs is 2^32 + 7, InReceives 4 billion.
const char* kSnmp =
    "Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams InUnknownProtos "
    "InDiscards InDelivers OutRequests OutDiscards OutNoRoutes ReasmTimeout ReasmReqds ReasmOKs "
    "ReasmFails FragOKs FragFails FragCreates OutTransmits\n"
    "Ip: 2 64 4000000000 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"
    "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails EstabResets "
    "CurrEstab InSegs OutSegs RetransSegs InErrs OutRsts InCsumErrors\n"
    "Tcp: 1 200 120000 -1 1500 300 20 10 7 4294967303 88000 120 3 40 0\n";

// Follows four states of /proc/net/dev through the real host code and the collector: the first is
// taken by the priming collection, the others by the three ticks. Since collections lie one second
// apart, an expected rate is simply the difference between two neighbouring states.
TEST(GetNetStatusOnLinux, RatesSumsResetsAndWrappedCounters) {
  px::testing::TempDir tree("../../../lib/w32/linux/testdata/basic");
  tree.Write("proc/net/snmp", kSnmp);
  // IPv6 adds half a billion to the IPv4 InReceives of 4 billion.
  tree.Write("proc/net/snmp6",
             "Ip6InReceives 500000000\nIp6InHdrErrors 1\nIp6InAddrErrors 2\n"
             "Ip6InUnknownProtos 3\nIp6InDiscards 4\nIp6InDelivers 5\n"
             "Ip6OutForwDatagrams 6\nIp6OutRequests 7\nIp6OutDiscards 8\n"
             "Ip6OutNoRoutes 9\nIp6ReasmTimeout 10\nIp6ReasmReqds 11\n"
             "Ip6ReasmOKs 12\nIp6ReasmFails 13\nIp6FragOKs 14\nIp6FragFails 15\n"
             "Ip6FragCreates 16\n");
  // One second between collections, exactly: each reading of the clock moves it on.
  struct SecondPerReading : clock::ManualClock {
    // Returns the time from before the step, so two readings in a row differ by exactly one
    // second. The expected rates need one reading per collection; a second one would double the
    // interval and halve them.
    clock::MonoTime Monotonic() override {
      const clock::MonoTime t = ManualClock::Monotonic();
      Advance(std::chrono::seconds(1));
      return t;
    }
  } clock;
  w32::Host::Options opts;
  opts.root = tree.Path();
  // The host gets a pointer, so the clock must live longer. Being declared first, it is destroyed
  // last.
  opts.clock = &clock;
  w32::Host host(opts);
  ASSERT_TRUE(host.Valid());

  // /proc/net/dev at the priming collection and at each of three ticks.
  const std::vector<std::string> devs = {
      netDev({{"lo", 0, 0, 0, 0}, {"eth0", 10000, 1000, 500, 50}, {"wlan0", 100000, 500, 5000, 5}}),
      netDev({{"lo", 9000, 90, 9000, 90},
              {"eth0", 20000, 1100, 700, 60},
              {"wlan0", 110000, 550, 5500, 6}}),
      // wlan0 was re-created (its counters start again, all of them lower); veth9 is new.
      netDev({{"lo", 9000, 90, 9000, 90},
              {"eth0", 30000, 1200, 900, 70},
              {"wlan0", 300, 10, 20, 1},
              {"veth9", 0, 77, 0, 1}}),
      netDev({{"lo", 9000, 90, 9000, 90},
              {"eth0", 40000, 1300, 1100, 80},
              {"wlan0", 800, 60, 120, 2},
              {"veth9", 0, 177, 0, 3}}),
  };
  // Index of the next file state. There are four for one priming collection and three ticks, and
  // at() below throws if the collector collects more often than that.
  std::size_t collection = 0;
  NetCalls calls;
  // Sends the collector's calls to this host in place of the default ones. The lambdas hold
  // references to locals, which is fine because the collector has finished before they go out of
  // scope.
  calls.Pdh.PdhOpenQuery = [&] { return host.PdhOpenQuery(); };
  calls.Pdh.PdhAddCounter = [&](w32::HANDLE q, const std::string& p) {
    return host.PdhAddCounter(q, p);
  };
  calls.Pdh.PdhCollectQueryData = [&](w32::HANDLE q) {
    // The file has to change before the host collects; the other way round, each collection would
    // see the state of the one before.
    tree.Write("proc/net/dev", devs.at(collection++));
    return host.PdhCollectQueryData(q);
  };
  calls.Pdh.PdhGetFormattedCounterArray = [&](w32::HANDLE c) {
    return host.PdhGetFormattedCounterArray(c);
  };
  calls.Pdh.PdhCloseQuery = [&](w32::HANDLE q) { return host.PdhCloseQuery(q); };
  calls.GetTcpStatisticsEx = [&](bool v6) { return host.GetTcpStatisticsEx(v6); };
  calls.GetIpStatisticsEx = [&](bool v6) { return host.GetIpStatisticsEx(v6); };

  testing::LogLines backOff;
  const auto run = testing::RunCollector(
      testing::TicksFrom(1700000000, 3),
      [&](auto& out, auto& ticks, auto& state) {
        GetNetStatus(out, 11, ticks, state, true, calls, BackOffLine(backOff));
      },
      16);

  std::vector<std::map<std::string, double>> interfaces;
  std::vector<telemetry::Sample> tcp, ip;
  for (const telemetry::Sample& s : run.samples) {
    // Samples are told apart by one point that their kind carries. The total os.net.rx_packets is
    // added even when no interface has a rate, so it marks an interface sample reliably; what
    // matches neither test is taken as IP.
    if (s.Has("os.net.rx_packets")) {
      std::map<std::string, double> m;
      // The map drops point order and type, so those are not checked here.
      for (const auto& p : s.Points()) m[p.Name] = p.Value;
      interfaces.push_back(m);
    } else if (s.Has("os.netstat.tcp.insegs")) {
      tcp.push_back(s);
    } else {
      ip.push_back(s);
    }
  }
  // Must stop the test on a mismatch, because the loop below indexes interfaces by the size of
  // want.
  ASSERT_EQ(interfaces.size(), 3u);
  // At the first tick eth0 goes from 1000 to 1100 received packets and wlan0 from 500 to 550,
  // giving 100, 50 and the sum 150. At the third, wlan0 is back with 800 - 300 = 500 bytes, and
  // veth9 has 177 - 77 = 100 packets. Its bytes stay at 0, and that rate of zero is still a point,
  // unlike a missing rate.
  const std::vector<std::map<std::string, double>> want = {
      {{"os.net.eth0.rx_packets", 100},
       {"os.net.wlan0.rx_packets", 50},
       {"os.net.rx_packets", 150},
       {"os.net.eth0.tx_packets", 10},
       {"os.net.wlan0.tx_packets", 1},
       {"os.net.tx_packets", 11},
       {"os.net.eth0.rx_bytes", 10000},
       {"os.net.wlan0.rx_bytes", 10000},
       {"os.net.rx_bytes", 20000},
       {"os.net.eth0.tx_bytes", 200},
       {"os.net.wlan0.tx_bytes", 500},
       {"os.net.tx_bytes", 700}},
      // The re-created and the new interface have no rate yet.
      {{"os.net.eth0.rx_packets", 100},
       {"os.net.rx_packets", 100},
       {"os.net.eth0.tx_packets", 10},
       {"os.net.tx_packets", 10},
       {"os.net.eth0.rx_bytes", 10000},
       {"os.net.rx_bytes", 10000},
       {"os.net.eth0.tx_bytes", 200},
       {"os.net.tx_bytes", 200}},
      {{"os.net.eth0.rx_packets", 100},
       {"os.net.wlan0.rx_packets", 50},
       {"os.net.veth9.rx_packets", 100},
       {"os.net.rx_packets", 250},
       {"os.net.eth0.tx_packets", 10},
       {"os.net.wlan0.tx_packets", 1},
       {"os.net.veth9.tx_packets", 2},
       {"os.net.tx_packets", 13},
       {"os.net.eth0.rx_bytes", 10000},
       {"os.net.wlan0.rx_bytes", 500},
       {"os.net.veth9.rx_bytes", 0},
       {"os.net.rx_bytes", 10500},
       {"os.net.eth0.tx_bytes", 200},
       {"os.net.wlan0.tx_bytes", 100},
       {"os.net.veth9.tx_bytes", 0},
       {"os.net.tx_bytes", 300}},
  };
  // Whole maps are compared, so a surplus point fails too, such as one for lo, whose counters do
  // move before the first tick.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(interfaces[i], want[i]) << "tick " << i;

  ASSERT_EQ(tcp.size(), 3u);
  ASSERT_EQ(ip.size(), 3u);
  EXPECT_EQ(tcp[0].Get("os.netstat.tcp.insegs"), 7);  // 2^32 + 7 in 32 bits
  // The IPv4 figure alone: the IPv6 side adds nothing to it.
  EXPECT_EQ(tcp[0].Get("os.netstat.tcp.activeopens"), 1500);
  // 4,000,000,000 + 500,000,000 passes 2^32 and wraps to 205,032,704.
  EXPECT_EQ(ip[0].Get("os.netstat.ip.inreceives"), 4'500'000'000.0 - 4294967296.0);
  // 16 from the IPv4 line and 16 from the IPv6 file. The IPv4 column after it holds 17, so a
  // reading that is off by one column would show.
  EXPECT_EQ(ip[0].Get("os.netstat.ip.fragcreates"), 16 + 16);
  // One report a tick, although a tick sends three samples: the collector tells the state about
  // the interface part and not about TCP or IP.
  ASSERT_EQ(run.history.size(), 3u);
  EXPECT_EQ(run.history.back().first, "OK");
  // Interfaces without a rate are no failure, so no back-off logger may have written a line.
  EXPECT_TRUE(backOff.Lines().empty());
}

}  // namespace
}  // namespace px::sys::stats
