#pragma once
// Loopback TCP connections held open for a test: a listener on 127.0.0.1 and n connections to
// it, both ends open until the object goes, so that the agent's socket collector has rows to
// read each second.

#include <vector>

namespace px::testing {

class LoopbackConnections {
 public:
  // Raises the soft limit of open files to the hard one first: each connection takes two.
  explicit LoopbackConnections(int n);
  ~LoopbackConnections();
  LoopbackConnections(const LoopbackConnections&) = delete;
  LoopbackConnections& operator=(const LoopbackConnections&) = delete;

  bool Ok() const { return ok_; }  // all n connections are open (errno tells why not)
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::vector<int> fds_;
};

}  // namespace px::testing
