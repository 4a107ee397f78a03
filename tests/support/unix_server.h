#pragma once
// Local stream sockets of the aggregator's stand-ins in end-to-end tests: a listener at a path
// served by a thread of its own, and a connection to a path.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace px::testing {

class UnixServer {
 public:
  // Listens at `path` with `backlog` and runs `serve` with the listening socket on a thread.
  // `serve` returns once accept() fails or Stopping() turns true.
  UnixServer(const std::string& path, int backlog, std::function<void(int listener)> serve);
  // Stopping() turns true and the socket is shut down, which fails a blocked accept(); the
  // socket is closed once the thread has ended. Declared as its owner's last member, the
  // server goes before the members that `serve` uses.
  ~UnixServer();
  UnixServer(const UnixServer&) = delete;
  UnixServer& operator=(const UnixServer&) = delete;

  bool Ok() const { return ok_; }  // listening
  bool Stopping() const { return stopping_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A stream connection to the local socket at `path`; -1 when it cannot be made.
int ConnectUnix(const std::string& path);

}  // namespace px::testing
