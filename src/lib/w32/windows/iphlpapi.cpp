// iphlpapi wrappers: TCP and IP statistics and the TCP connection tables.
#include <cstddef>

#include "w32/windows/convert.h"
#include "w32/windows/platform.h"
#include "w32/windows/proc.h"
#include "w32/windows/sized_buffer.h"
#include "w32/windows/table_read.h"

namespace px::w32 {
namespace {

using windows::Proc;

// The name the four Proc objects below hand over as their library; each wrapper treats a null from
// Get() as a failed call.
constexpr const wchar_t* kIphlpapi = L"iphlpapi.dll";

// Constant-initialized, so declaring these costs no lookup at start-up; the wrappers ask for the
// address through Get(). The leading :: picks the platform's declaration, since px::w32 has
// functions of the same names.
constinit const Proc<decltype(::GetTcpStatisticsEx)> getTcpStatisticsEx{kIphlpapi,
                                                                        "GetTcpStatisticsEx"};
constinit const Proc<decltype(::GetIpStatisticsEx)> getIpStatisticsEx{kIphlpapi,
                                                                      "GetIpStatisticsEx"};
constinit const Proc<decltype(::GetTcpTable)> getTcpTable{kIphlpapi, "GetTcpTable"};
constinit const Proc<decltype(::GetTcp6Table)> getTcp6Table{kIphlpapi, "GetTcp6Table"};

// The wrappers let the platform write straight into this project's structs through a cast. Equal
// size and an equal offset of the last field catch a field that was added, dropped or resized.
static_assert(sizeof(::MIB_TCPSTATS) == sizeof(MIB_TCPSTATS) &&
              offsetof(::MIB_TCPSTATS, dwNumConns) == offsetof(MIB_TCPSTATS, NumConns));
static_assert(sizeof(::MIB_IPSTATS) == sizeof(MIB_IPSTATS) &&
              offsetof(::MIB_IPSTATS, dwNumRoutes) == offsetof(MIB_IPSTATS, NumRoutes));

ULONG family(bool ipv6) { return ipv6 ? AF_INET6 : AF_INET; }

// Room for connections opened between the two calls of a table read: 20 rows of 20 bytes for
// IPv4, 1,440 bytes for IPv6. A table that grows by more is read again.
constexpr windows::SizedBufferProtocol kTcpTableProtocol{
    .sizeStatus = ERROR_INSUFFICIENT_BUFFER, .margin = 400, .noMemoryStatus = ERROR_OUTOFMEMORY};
// An IPv6 row takes 52 bytes, so 1,440 bytes hold 27 more rows (1,404 bytes).
constexpr windows::SizedBufferProtocol kTcp6TableProtocol{
    .sizeStatus = ERROR_INSUFFICIENT_BUFFER, .margin = 1440, .noMemoryStatus = ERROR_OUTOFMEMORY};

// The protocol counters of one address family (Stats of the layer's record, which has the
// platform's layout) by the platform's call fn; zero and not Ok unless fn filled them.
template <class Result, class PlatformStats, class Fn>
Result readStatistics(Fn* fn, bool ipv6) {
  Result out;
  out.Ok =
      fn != nullptr && fn(reinterpret_cast<PlatformStats*>(&out.Stats), family(ipv6)) == NO_ERROR;
  if (!out.Ok) out.Stats = {};
  return out;
}

// One connection table by the platform's call fn (sorted when order is true), read with the
// growing-buffer protocol and converted into the layer's rows by convert. Status
// ERROR_PROC_NOT_FOUND when fn is missing.
template <class Result, class PlatformTable, class Fn, class Convert>
Result readTcpTable(Fn* fn, bool order, const windows::SizedBufferProtocol& protocol,
                    Convert convert) {
  Result out;
  if (fn == nullptr) {
    out.Status = ERROR_PROC_NOT_FOUND;
    return out;
  }
  out.Status = windows::ReadGrowingTable(
      protocol,
      [&](void* buffer, unsigned long* size) {
        return static_cast<std::uint32_t>(fn(static_cast<PlatformTable*>(buffer), size, order));
      },
      [&](const void* buffer, std::size_t size) { out.Table = convert(buffer, size); });
  return out;
}

}  // namespace

TcpStatistics GetTcpStatisticsEx(bool ipv6) {
  return readStatistics<TcpStatistics, ::MIB_TCPSTATS>(getTcpStatisticsEx.Get(), ipv6);
}

IpStatistics GetIpStatisticsEx(bool ipv6) {
  return readStatistics<IpStatistics, ::MIB_IPSTATS>(getIpStatisticsEx.Get(), ipv6);
}

TcpTable GetTcpTable(bool order) {
  return readTcpTable<TcpTable, ::MIB_TCPTABLE>(getTcpTable.Get(), order, kTcpTableProtocol,
                                                windows::ConvertTcpTable);
}

Tcp6Table GetTcp6Table(bool order) {
  return readTcpTable<Tcp6Table, ::MIB_TCP6TABLE>(getTcp6Table.Get(), order, kTcp6TableProtocol,
                                                  windows::ConvertTcp6Table);
}

}  // namespace px::w32
