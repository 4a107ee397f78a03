/*
 * Turns the text of the kernel's TCP tables into MIB rows, and supplies the state mapping and row
 * building that the netlink dump uses too. Text passes from parseRows to forEachRow, which has
 * parseEndpoint decode both addresses of a line and hands the values back to a callback that
 * builds the row. The number of 32-bit words per address, 1 or 4, is a template parameter, so both
 * families share one parser. A table is taken whole or not at all: one malformed line discards the
 * rows before it. Sorting is a separate step for the caller.
 */
#include "w32/linux/tcp_parse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include "w32/linux/proc_text.h"

namespace px::w32::proc {
namespace {

// "0100007F:1F90": the address words as the kernel prints them (each 32-bit word of the
// network-order address printed as a native number) and the port in host order.
template <std::size_t Words>
bool parseEndpoint(std::string_view s, std::array<std::uint8_t, Words * 4>* addr,
                   std::uint16_t* port) {
  // Eight hex digits a word, a colon and four port digits: 13 characters for IPv4, 37 for IPv6.
  // Checking this first keeps the slices below within the string.
  if (s.size() != Words * 8 + 5 || s[Words * 8] != ':') return false;
  for (std::size_t w = 0; w < Words; ++w) {
    auto v = ParseHex(s.substr(w * 8, 8));
    if (!v) return false;
    const auto word = static_cast<std::uint32_t>(*v);
    // Storing the number in native byte order undoes the kernel's printing and restores the
    // network-order bytes: on a little-endian machine 0100007F becomes 7F 00 00 01, which is
    // 127.0.0.1.
    std::memcpy(addr->data() + w * 4, &word, 4);
  }
  // The port is printed in host order and needs no swap: 1F90 is 8080. Four digits cannot exceed
  // 65535, so the narrowing below loses nothing.
  auto p = ParseHex(s.substr(Words * 8 + 1, 4));
  if (!p) return false;
  *port = static_cast<std::uint16_t>(*p);
  return true;
}

// Calls row(local, localPort, remote, remotePort, state) per line after the header.
template <std::size_t Words, class F>
bool forEachRow(std::string_view text, F row) {
  FieldLines lines(text);
  // Empty text or a missing header means this is not a table, while a header alone is a valid
  // table without rows.
  if (!lines.Next() || lines.Line().find("local_address") == std::string_view::npos) {
    return false;
  }
  while (lines.Next()) {
    const std::vector<std::string_view>& f = lines.Fields();
    // A blank line is skipped; a short one fails the table.
    if (f.empty()) continue;
    // sl local_address rem_address st ...
    if (f.size() < 4 || f[0].empty() || f[0].back() != ':') return false;
    std::array<std::uint8_t, Words * 4> local{}, remote{};
    std::uint16_t localPort = 0, remotePort = 0;
    // Not tested until the combined condition below, which must stay ahead of the dereference in
    // the row call.
    auto st = ParseHex(f[3]);
    if (!parseEndpoint<Words>(f[1], &local, &localPort) ||
        !parseEndpoint<Words>(f[2], &remote, &remotePort) || !st || f[3].size() != 2) {
      return false;
    }
    // An unknown state does not fail the line; the row is kept with state 0.
    row(local, localPort, remote, remotePort, MibTcpState(static_cast<std::uint32_t>(*st)));
  }
  return true;
}

// The rows of a connection table file of Words-word addresses, each made by makeRow (as
// MakeTcpRow); nothing when the file is not such a table.
template <std::size_t Words, class Row>
std::optional<std::vector<Row>> parseRows(std::string_view text,
                                          Row (*makeRow)(std::uint32_t, const std::uint8_t*,
                                                         std::uint16_t, const std::uint8_t*,
                                                         std::uint16_t)) {
  std::vector<Row> rows;
  const bool ok = forEachRow<Words>(
      text, [&](const std::array<std::uint8_t, Words * 4>& local, std::uint16_t localPort,
                const std::array<std::uint8_t, Words * 4>& remote, std::uint16_t remotePort,
                std::uint32_t state) {
        rows.push_back(makeRow(state, local.data(), localPort, remote.data(), remotePort));
      });
  if (!ok) return std::nullopt;
  return rows;
}

std::uint32_t networkOrder(std::uint32_t raw) {
  std::array<std::uint8_t, 4> b;
  std::memcpy(b.data(), &raw, 4);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}

}  // namespace

// The two numberings differ, so a state has to be mapped, never cast. States 3 and 12 give the
// same result, so the mapping cannot be reversed.
std::uint32_t MibTcpState(std::uint32_t kernelState) {
  switch (kernelState) {
    case 1:  // ESTABLISHED
      return kMibTcpStateEstab;
    case 2:  // SYN_SENT
      return kMibTcpStateSynSent;
    case 3:   // SYN_RECV
    case 12:  // NEW_SYN_RECV (a request socket)
      return kMibTcpStateSynRcvd;
    case 4:  // FIN_WAIT1
      return kMibTcpStateFinWait1;
    case 5:  // FIN_WAIT2
      return kMibTcpStateFinWait2;
    case 6:  // TIME_WAIT
      return kMibTcpStateTimeWait;
    case 7:  // CLOSE
      return kMibTcpStateClosed;
    case 8:  // CLOSE_WAIT
      return kMibTcpStateCloseWait;
    case 9:  // LAST_ACK
      return kMibTcpStateLastAck;
    case 10:  // LISTEN
      return kMibTcpStateListen;
    case 11:  // CLOSING
      return kMibTcpStateClosing;
    default:
      return 0;
  }
}

MIB_TCPROW MakeTcpRow(std::uint32_t state, const std::uint8_t* local, std::uint16_t localPort,
                      const std::uint8_t* remote, std::uint16_t remotePort) {
  MIB_TCPROW r;
  r.State = state;
  // The bytes are copied unswapped, so the field's value as a number depends on the machine;
  // comparing addresses needs networkOrder.
  std::memcpy(&r.LocalAddr, local, 4);
  std::memcpy(&r.RemoteAddr, remote, 4);
  r.LocalPort = localPort;
  r.RemotePort = remotePort;
  return r;
}

MIB_TCP6ROW MakeTcp6Row(std::uint32_t state, const std::uint8_t* local, std::uint16_t localPort,
                        const std::uint8_t* remote, std::uint16_t remotePort) {
  MIB_TCP6ROW r;
  r.State = state;
  std::memcpy(r.LocalAddr.data(), local, 16);
  std::memcpy(r.RemoteAddr.data(), remote, 16);
  r.LocalPort = localPort;
  r.RemotePort = remotePort;
  return r;
}

std::optional<std::vector<MIB_TCPROW>> ParseProcNetTcp(std::string_view text) {
  return parseRows<1>(text, MakeTcpRow);
}

// Words and the row maker must agree: MakeTcp6Row reads 16 bytes, which is four words.
std::optional<std::vector<MIB_TCP6ROW>> ParseProcNetTcp6(std::string_view text) {
  return parseRows<4>(text, MakeTcp6Row);
}

void SortTcpRows(std::vector<MIB_TCPROW>& rows) {
  std::sort(rows.begin(), rows.end(), [](const MIB_TCPROW& a, const MIB_TCPROW& b) {
    return std::make_tuple(networkOrder(a.LocalAddr), a.LocalPort, networkOrder(a.RemoteAddr),
                           a.RemotePort) < std::make_tuple(networkOrder(b.LocalAddr), b.LocalPort,
                                                           networkOrder(b.RemoteAddr),
                                                           b.RemotePort);
  });
}

void SortTcpRows(std::vector<MIB_TCP6ROW>& rows) {
  std::sort(rows.begin(), rows.end(), [](const MIB_TCP6ROW& a, const MIB_TCP6ROW& b) {
    return std::tie(a.LocalAddr, a.LocalPort, a.RemoteAddr, a.RemotePort) <
           std::tie(b.LocalAddr, b.LocalPort, b.RemoteAddr, b.RemotePort);
  });
}

}  // namespace px::w32::proc
