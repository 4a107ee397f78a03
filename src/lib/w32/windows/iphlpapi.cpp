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

}  // namespace

TcpStatistics GetTcpStatisticsEx(bool ipv6) {
  auto* fn = getTcpStatisticsEx.Get();
  TcpStatistics out;
  out.Ok =
      fn != nullptr && fn(reinterpret_cast<::MIB_TCPSTATS*>(&out.Stats), family(ipv6)) == NO_ERROR;
  // A failed call may have left the struct unset or partly written, so callers get zeros together
  // with Ok == false.
  if (!out.Ok) out.Stats = {};
  return out;
}

IpStatistics GetIpStatisticsEx(bool ipv6) {
  auto* fn = getIpStatisticsEx.Get();
  IpStatistics out;
  out.Ok =
      fn != nullptr && fn(reinterpret_cast<::MIB_IPSTATS*>(&out.Stats), family(ipv6)) == NO_ERROR;
  if (!out.Ok) out.Stats = {};
  return out;
}

TcpTable GetTcpTable(bool order) {
  auto* fn = getTcpTable.Get();
  TcpTable out;
  if (fn == nullptr) {
    // The table stays empty here; callers tell this from a system without connections by the
    // nonzero Status.
    out.Status = ERROR_PROC_NOT_FOUND;
    return out;
  }
  // The first lambda is the platform call on a buffer that ReadGrowingTable supplies, and the
  // second turns the bytes read into out.Table. Both capture by reference, which holds because
  // they are used only during this call.
  out.Status = windows::ReadGrowingTable(
      kTcpTableProtocol,
      [&](void* buffer, unsigned long* size) {
        return static_cast<std::uint32_t>(fn(static_cast<::MIB_TCPTABLE*>(buffer), size, order));
      },
      [&](const void* buffer, std::size_t size) {
        out.Table = windows::ConvertTcpTable(buffer, size);
      });
  return out;
}

Tcp6Table GetTcp6Table(bool order) {
  auto* fn = getTcp6Table.Get();
  Tcp6Table out;
  if (fn == nullptr) {
    out.Status = ERROR_PROC_NOT_FOUND;
    return out;
  }
  // Same scheme as GetTcpTable, with the IPv6 row type, margin and converter.
  out.Status = windows::ReadGrowingTable(
      kTcp6TableProtocol,
      [&](void* buffer, unsigned long* size) {
        return static_cast<std::uint32_t>(fn(static_cast<::MIB_TCP6TABLE*>(buffer), size, order));
      },
      [&](const void* buffer, std::size_t size) {
        out.Table = windows::ConvertTcp6Table(buffer, size);
      });
  return out;
}

}  // namespace px::w32
