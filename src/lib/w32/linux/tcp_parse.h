#pragma once
// The TCP connection tables as the kernel's text files give them (/proc/net/tcp and tcp6),
// and the mapping of the kernel's TCP states to the MIB numbers.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "w32/w32.h"

namespace px::w32::proc {

// The MIB_TCP_STATE number of a kernel TCP state; 0 for a state the kernel does not define.
std::uint32_t MibTcpState(std::uint32_t kernelState);

// A connection row of the platform's form from the kernel's: the addresses as their bytes in
// network order (4 or 16 of them), the ports in host order.
MIB_TCPROW MakeTcpRow(std::uint32_t state, const std::uint8_t* local, std::uint16_t localPort,
                      const std::uint8_t* remote, std::uint16_t remotePort);
MIB_TCP6ROW MakeTcp6Row(std::uint32_t state, const std::uint8_t* local, std::uint16_t localPort,
                        const std::uint8_t* remote, std::uint16_t remotePort);

std::optional<std::vector<MIB_TCPROW>> ParseProcNetTcp(std::string_view text);
std::optional<std::vector<MIB_TCP6ROW>> ParseProcNetTcp6(std::string_view text);

// Sorts rows by local address and port, then remote address and port (addresses compared as
// their bytes in network order), as the sorted form of the platform's tables.
void SortTcpRows(std::vector<MIB_TCPROW>& rows);
void SortTcpRows(std::vector<MIB_TCP6ROW>& rows);

}  // namespace px::w32::proc
