#pragma once
// Both TCP connection tables in one netlink sock_diag dump: the kernel walks its connection
// table once for IPv4 and IPv6, which costs a fraction of formatting and parsing the text of
// /proc/net/tcp and tcp6.

#include <cstddef>
#include <vector>

#include "w32/w32.h"

namespace px::w32::proc {

// What one received buffer of a dump's reply held.
enum class DiagReply {
  kMore,    // connections only: the dump goes on in the next buffer
  kDone,    // the dump's end
  kFailed,  // an error message, or a message too short for what it says it is
};
// Appends the connections of one received buffer (netlink messages, 4-byte aligned) of the
// dump with sequence number seq to v4 and v6; messages of other dumps are passed over.
DiagReply ParseDiagReply(const char* data, std::size_t size, unsigned seq,
                         std::vector<MIB_TCPROW>* v4, std::vector<MIB_TCP6ROW>* v6);
// Asks the kernel, on the NETLINK_SOCK_DIAG socket fd, for a dump of the TCP connections in
// every state, of both address families in one walk, under sequence number seq. A signal
// that lands in the call is no failure. False when the request could not be sent.
bool SendDumpRequest(int fd, unsigned seq);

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
