#pragma once
// A listening TCP socket: the side of a connection that waits for peers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "xnet/conn/tcp.h"

namespace px::platform {
class WaitInterrupt;
}  // namespace px::platform

namespace px::xnet::conn {

class TCPListener {
 public:
  // Listens on "host:port": host an IP address or a name (its first address is used), empty
  // for every address; port 0 for one the system picks. Errors read like "listen tcp
  // 127.0.0.1:80: bind: Permission denied".
  static Result<std::unique_ptr<TCPListener>> Listen(const std::string& address);
  ~TCPListener();
  TCPListener(const TCPListener&) = delete;
  TCPListener& operator=(const TCPListener&) = delete;

  // Waits for the next peer. Fails once Close was called; coded kUnavailable when the system
  // is short of descriptors or memory for a moment (accept again a little later).
  Result<std::unique_ptr<TCPConn>> Accept();
  // Stops listening, waking a pending Accept. The socket is released with the object.
  void Close();
  // The address listened on, numeric ("127.0.0.1:9101"), with the port the system picked.
  const std::string& Addr() const { return addr_; }

 private:
  TCPListener(std::intptr_t fd, std::string addr);
  std::intptr_t fd_;  // the platform layer's socket
  std::string addr_;
  std::atomic<bool> closed_{false};
  std::unique_ptr<platform::WaitInterrupt> stop_;  // woken by Close
};

}  // namespace px::xnet::conn
