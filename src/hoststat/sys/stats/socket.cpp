/*
 * On each tick, reads the IPv4 and IPv6 TCP tables, has them counted into one sample, sends it and
 * reports to check-in. The loop ends when the tick queue gives no more ticks. If one table cannot
 * be read, the other is still counted and the tick reports OK.
 */
#include "hoststat/sys/stats/socket.h"

#include <memory>
#include <utility>

#include "hoststat/sys/stats/calls.h"
#include "hoststat/sys/stats/net_backoff.h"
#include "log/log.h"

namespace px::sys::stats {

void GetSocketStatus(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                     chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                     const SocketCalls& calls, const explogger::LineLogger& logLine) {
  auto v4Log = backOffLogger("QuerySocketv4Status:", logLine);
  auto v6Log = backOffLogger("QuerySocketv6Status:", logLine);
  auto parseLog = backOffLogger("ParseSocketStatus:", logLine);
  // 256 KiB, allocated once for the collector's life rather than once a tick.
  auto ports = std::make_unique<PortTable>();

  while (auto tick = ticks.Recv()) {
    w32::TcpTable v4 = calls.GetTcpTable(false);
    // Emptied so that nothing a failed read left behind is counted. When both tables end up empty,
    // the parser returns its error and check-in gets Error.
    if (!v4Log.VerifySuccess(*tick, v4.Status == 0)) v4.Table = {};
    w32::Tcp6Table v6 = calls.GetTcp6Table(false);
    if (!v6Log.VerifySuccess(*tick, v6.Status == 0)) v6.Table = {};

    SocketStatus r = parseSocketStatusWindows(v4.Table, v6.Table, host, TickSecond(*tick), *ports);
    if (r.UnknownStateRows > 0) {
      log::Debugf(
          "%d TCP connection rows with a state outside 1 to 12 (the first: %d) counted "
          "in no state and for no port",
          r.UnknownStateRows, r.FirstUnknownState);
    }
    if (parseLog.VerifyNoError(*tick, r.Err)) {
      samplesOut.Send(std::move(r.Sample));
      state.Ok();
    } else {
      state.Error("");
    }
  }
}

}  // namespace px::sys::stats
