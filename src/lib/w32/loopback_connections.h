#pragma once
// For the tests of the connection tables: connections of the test's own on a loopback address,
// to find in the tables. Built on the agent's own sockets, which work alike on both platforms.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xnet/conn/addr.h"
#include "xnet/conn/listener.h"
#include "xnet/conn/tcp.h"

namespace px::w32 {

// A listener on 127.0.0.1 (or ::1) at a port the system picks, `count` connections to it and
// their accepted ends, all open until the object goes. Ok() is false when any step failed
// (on a host without IPv6 loopback, say).
class LoopbackConnections {
 public:
  explicit LoopbackConnections(bool ipv6, int count = 1) {
    auto listener = xnet::conn::TCPListener::Listen(ipv6 ? "[::1]:0" : "127.0.0.1:0");
    if (!listener.ok()) return;
    listener_ = std::move(*listener);
    for (int i = 0; i < count; ++i) {
      auto client = xnet::conn::DialTCP("tcp", listener_->Addr(), {});
      if (!client.ok()) return;
      clients_.push_back(std::move(*client));
      auto server = listener_->Accept();
      if (!server.ok()) return;
      servers_.push_back(std::move(*server));
    }
    ok_ = true;
  }

  bool Ok() const { return ok_; }
  // The listener's port, which the accepted ends share.
  std::uint16_t ServerPort() const { return portOf(listener_->Addr()); }
  // The port of the i-th connection's dialing end.
  std::uint16_t ClientPort(std::size_t i = 0) const { return portOf(clients_.at(i)->LocalAddr()); }

 private:
  static std::uint16_t portOf(const std::string& hostPort) {
    auto hp = xnet::conn::SplitHostPort(hostPort);
    return hp.ok() ? static_cast<std::uint16_t>(std::stoul(hp->port)) : 0;
  }

  bool ok_ = false;
  std::unique_ptr<xnet::conn::TCPListener> listener_;
  std::vector<std::unique_ptr<xnet::conn::TCPConn>> clients_, servers_;
};

}  // namespace px::w32
