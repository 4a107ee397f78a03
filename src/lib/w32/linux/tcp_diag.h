#pragma once
// Both TCP connection tables in one netlink sock_diag dump: the kernel walks its connection
// table once for IPv4 and IPv6, which costs a fraction of formatting and parsing the text of
// /proc/net/tcp and tcp6.

#include <cstddef>
#include <vector>

#include "w32/w32.h"

namespace px::w32::proc {

class TcpDiag {
 public:
  TcpDiag() = default;
  ~TcpDiag();
  TcpDiag(const TcpDiag&) = delete;
  TcpDiag& operator=(const TcpDiag&) = delete;

  // Replaces v4 and v6 with the current connections. False when the socket cannot be opened
  // or the dump fails; the vectors are then empty.
  bool Dump(std::vector<MIB_TCPROW>* v4, std::vector<MIB_TCP6ROW>* v6);
  // True once opening the netlink socket has failed (not permitted here): no dump will work.
  bool Unavailable() const { return unavailable_; }

 private:
  int fd_ = -1;
  bool unavailable_ = false;
  unsigned seq_ = 0;
  std::size_t lastV4_ = 0, lastV6_ = 0;  // rows of the last complete dump
  std::vector<char> buf_;
};

}  // namespace px::w32::proc
