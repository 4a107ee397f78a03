#include "w32/windows/convert.h"

#include <algorithm>
#include <cstring>

#include "w32/windows/platform.h"

namespace px::w32::windows {
namespace {

// How many rows of rowSize bytes, following a header of headerSize bytes, buffer holds.
std::size_t rowsThatFit(std::size_t size, std::size_t headerSize, std::size_t rowSize,
                        std::size_t claimed) {
  // Without this test the unsigned subtraction below would wrap for a buffer shorter than its
  // header and allow a huge row count.
  if (size < headerSize) return 0;
  // For a claim of 1000 rows in 24 bytes, with a 4-byte header and 20-byte rows, this gives
  // min(1000, 20 / 20) = 1. A partial last row is dropped by the division.
  return std::min(claimed, (size - headerSize) / rowSize);
}

// A buffer too short for the count reads as zero entries.
std::uint32_t numEntries(const void* buffer, std::size_t size) {
  std::uint32_t n = 0;
  if (size >= sizeof n) std::memcpy(&n, buffer, sizeof n);
  return n;
}

// A connection table as the platform wrote it into buffer (a count, then the rows of its
// array `table`) as the layer's table, each row the buffer holds converted by convertRow.
template <class PlatformTable, class Table, class ConvertRow>
Table convertTable(const void* buffer, std::size_t size, ConvertRow convertRow) {
  const std::size_t n = rowsThatFit(size, offsetof(PlatformTable, table),
                                    sizeof(PlatformTable::table[0]), numEntries(buffer, size));
  const auto* rows = static_cast<const PlatformTable*>(buffer)->table;
  Table out;
  out.NumEntries = static_cast<std::uint32_t>(n);
  out.Table.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.Table.push_back(convertRow(rows[i]));
  return out;
}

}  // namespace

std::uint16_t PortFromNetworkOrder(std::uint32_t field) {
  // 0x901F becomes (0x1F << 8) | 0x90 = 0x1F90, port 8080. The upper 16 bits are masked away.
  return static_cast<std::uint16_t>(((field & 0xFF) << 8) | ((field >> 8) & 0xFF));
}

MIB_TCPTABLE ConvertTcpTable(const void* buffer, std::size_t size) {
  return convertTable<::MIB_TCPTABLE, MIB_TCPTABLE>(buffer, size, [](const ::MIB_TCPROW& r) {
    return MIB_TCPROW{
        .State = static_cast<std::uint32_t>(r.dwState),
        .LocalAddr = static_cast<std::uint32_t>(r.dwLocalAddr),
        .LocalPort = PortFromNetworkOrder(r.dwLocalPort),
        .RemoteAddr = static_cast<std::uint32_t>(r.dwRemoteAddr),
        .RemotePort = PortFromNetworkOrder(r.dwRemotePort),
    };
  });
}

MIB_TCP6TABLE ConvertTcp6Table(const void* buffer, std::size_t size) {
  return convertTable<::MIB_TCP6TABLE, MIB_TCP6TABLE>(buffer, size, [](const ::MIB_TCP6ROW& r) {
    MIB_TCP6ROW row;
    row.State = static_cast<std::uint32_t>(r.State);
    std::memcpy(row.LocalAddr.data(), &r.LocalAddr, row.LocalAddr.size());
    row.LocalScopeId = r.dwLocalScopeId;
    row.LocalPort = PortFromNetworkOrder(r.dwLocalPort);
    std::memcpy(row.RemoteAddr.data(), &r.RemoteAddr, row.RemoteAddr.size());
    row.RemoteScopeId = r.dwRemoteScopeId;
    row.RemotePort = PortFromNetworkOrder(r.dwRemotePort);
    return row;
  });
}

std::vector<PDH_FMT_COUNTERVALUE_ITEM> ConvertCounterItems(const void* buffer, std::size_t size,
                                                           std::uint32_t count) {
  // The array starts at the buffer's first byte, so the header size is 0, and the count comes from
  // the caller.
  const std::size_t n = rowsThatFit(size, 0, sizeof(::PDH_FMT_COUNTERVALUE_ITEM_A), count);
  const auto* items = static_cast<const ::PDH_FMT_COUNTERVALUE_ITEM_A*>(buffer);
  const char* begin = static_cast<const char*>(buffer);
  const char* end = begin + size;
  std::vector<PDH_FMT_COUNTERVALUE_ITEM> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char* name = items[i].szName;
    // A name pointer outside the buffer is not followed: the name stays empty, while status and
    // value are still copied.
    if (name >= begin && name < end) {
      // The search for the NUL stops at the buffer's end.
      out[i].Name.assign(name, strnlen(name, static_cast<std::size_t>(end - name)));
    }
    out[i].Item.Status = static_cast<std::uint32_t>(items[i].FmtValue.CStatus);
    // This reads the double member, so the items must have been requested in double format.
    out[i].Item.Value = items[i].FmtValue.doubleValue;
  }
  return out;
}

std::vector<std::uint32_t> PackTokenPrivileges(const TOKEN_PRIVILEGES& privileges) {
  std::vector<std::uint32_t> words;
  // One count word plus three per privilege: two privileges take 7 words.
  words.reserve(1 + 3 * privileges.Privileges.size());
  words.push_back(static_cast<std::uint32_t>(privileges.Privileges.size()));
  for (const LUID_AND_ATTRIBUTES& p : privileges.Privileges) {
    words.push_back(static_cast<std::uint32_t>(p.Luid));
    words.push_back(static_cast<std::uint32_t>(p.Luid >> 32));
    words.push_back(p.Attributes);
  }
  return words;
}

// The layouts assumed here are checked at build time. A 4-byte count and 12-byte entries mean
// there is no padding, so plain 32-bit words match the structure.
static_assert(sizeof(::MIB_TCPROW) == 20 && sizeof(::MIB_TCP6ROW) == 52);
static_assert(offsetof(::TOKEN_PRIVILEGES, Privileges) == 4 && sizeof(::LUID_AND_ATTRIBUTES) == 12,
              "PackTokenPrivileges writes the platform's layout");

}  // namespace px::w32::windows
