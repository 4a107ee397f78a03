// The platform-free part of TCP connections; the socket calls are in tcp_posix.cpp and
// tcp_windows.cpp (chosen in CMake).

#include "xnet/conn/tcp.h"

namespace px::xnet::conn {

bool IsTimeout(const Error& e) {
  std::string_view t = e.Text();
  std::string_view k = kTimeoutText;
  return e && t.size() >= k.size() && t.substr(t.size() - k.size()) == k;
}

Error ReadFull(Conn& c, std::span<char> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = c.Read(buf.subspan(got));
    if (!n) return n.error();
    if (*n == 0) return Error(got == 0 ? "EOF" : "unexpected EOF");
    got += *n;
  }
  return Error();
}

Result<ConnPtr> TCPDialer::DialContext(CancelHandle* ctx, const std::string& network,
                                       const std::string& address) {
  TCPDialOptions o = opts_;
  o.ctx = ctx;
  auto c = DialTCP(network, address, o);
  if (!c) return c.error();
  return ConnPtr(std::move(*c));
}

}  // namespace px::xnet::conn
