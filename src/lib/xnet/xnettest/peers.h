#pragma once
// Test support: real peers (the microsocks SOCKS5 proxy, the tinyproxy HTTP proxy) started on
// loopback ports for the duration of a test, and scratch directories.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace px::xnet::xnettest {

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

// A loopback TCP port that was free a moment ago.
int FreePort();

// True once something accepts connections on 127.0.0.1:port, false when `limit` passed.
bool WaitListening(int port, std::chrono::milliseconds limit);

// A program started for a test, stopped (SIGTERM, then SIGKILL) when the object goes.
class Process {
 public:
  Process() = default;
  explicit Process(const std::vector<std::string>& argv);
  Process(Process&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Process& operator=(Process&& o) noexcept;
  ~Process() { Stop(); }
  bool Running();
  void Stop();

 private:
  pid_t pid_ = -1;
};

// A proxy listening on 127.0.0.1:port.
struct ProxyPeer {
  Process process;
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

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace px::xnet::xnettest
