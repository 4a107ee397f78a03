#pragma once
// Conversions between the platform's variable-size records and the layer's own copies. They
// read buffers laid out as the platform fills them and never read past the buffer's size,
// whatever counts the buffer claims.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "w32/w32.h"

namespace px::w32::windows {

// A port field of a TCP row (network byte order in the low 16 bits) in host byte order.
std::uint16_t PortFromNetworkOrder(std::uint32_t field);

// A MIB_TCPTABLE or MIB_TCP6TABLE as the platform wrote it into buffer. Rows that the count
// claims but the buffer does not hold are left out.
MIB_TCPTABLE ConvertTcpTable(const void* buffer, std::size_t size);
MIB_TCP6TABLE ConvertTcp6Table(const void* buffer, std::size_t size);

// The first count items of an array of PDH_FMT_COUNTERVALUE_ITEM_A, whose instance names the
// platform stores in the same buffer after the array.
std::vector<PDH_FMT_COUNTERVALUE_ITEM> ConvertCounterItems(const void* buffer, std::size_t size,
                                                           std::uint32_t count);

// The privileges as the platform's TOKEN_PRIVILEGES: 32-bit words, the count first, then for
// each privilege the low and the high half of its LUID and its attributes.
std::vector<std::uint32_t> PackTokenPrivileges(const TOKEN_PRIVILEGES& privileges);

}  // namespace px::w32::windows
