#pragma once
// Real peers of the networking tests, on loopback: listening sockets, and the microsocks SOCKS5
// proxy and the tinyproxy HTTP proxy started for the duration of a test.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace px::testing {

// A socket listening on 127.0.0.1 at an ephemeral port, closed with the object.
struct Listener {
  explicit Listener(int backlog = 16);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  int fd = -1;
  int port = 0;
};

// A listener whose accept queue is full: new connections hang in their handshake, the way
// to test dial time-outs and cancellation without any remote address.
struct FullListener : Listener {
  FullListener();
  ~FullListener();
  std::vector<int> fillers;
};

// True once something accepts connections on 127.0.0.1:port, false when `limit` passed.
bool WaitListening(int port, std::chrono::milliseconds limit);

// A peer program started for a test, its output dropped, stopped (SIGTERM, then SIGKILL) when
// the object goes.
class PeerProcess {
 public:
  PeerProcess() = default;
  explicit PeerProcess(const std::vector<std::string>& argv);
  PeerProcess(PeerProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  PeerProcess& operator=(PeerProcess&& o) noexcept;
  ~PeerProcess() { Stop(); }
  bool Running();
  void Stop();

 private:
  pid_t pid_ = -1;
};

// A proxy listening on 127.0.0.1:port.
struct ProxyPeer {
  PeerProcess process;
  int port = 0;
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// microsocks on a free port, with user/password authentication when `user` is not empty.
// Check `port != 0`: 0 when it could not be started.
ProxyPeer StartMicrosocks(const std::string& user = "", const std::string& password = "");

// tinyproxy on a free port, its configuration in `dir`; with Basic credentials when `user` is
// not empty.
ProxyPeer StartTinyproxy(const std::string& dir, const std::string& user = "",
                         const std::string& password = "");

}  // namespace px::testing
