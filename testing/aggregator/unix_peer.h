#pragma once
// The aggregator's local stream socket in tests (POSIX): a server in a fresh temporary
// directory that keeps what each connection sent, and one that has stopped reading.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/base/temp_dir.h"

namespace px::testing {

// Accepts connections one after the other on its own thread and keeps what each one sent.
class UnixPeer {
 public:
  UnixPeer();
  ~UnixPeer();
  UnixPeer(const UnixPeer&) = delete;
  UnixPeer& operator=(const UnixPeer&) = delete;

  const std::string& Path() const { return path_; }

  // What each connection sent, in order of acceptance; a connection still open is included
  // with what it sent so far.
  std::vector<std::string> Connections();
  // Waits until `count` connections have been accepted and closed by the client.
  bool WaitClosed(std::size_t count);
  // Makes the server close the connection it is serving now (the client's next write fails).
  void DropCurrent() { drop_ = true; }

 private:
  void serve();

  TempDir dir_;
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> conns_;  // guarded by mu_
  std::size_t closed_ = 0;          // guarded by mu_
  std::thread thread_;
};

// A server that has stopped reading: it accepts connections (or, with `accepting` false,
// leaves them in a backlog of one) and never reads from them, so a client's writes block once
// the socket buffers are full.
class StalledUnixPeer {
 public:
  explicit StalledUnixPeer(bool accepting = true);
  ~StalledUnixPeer();
  StalledUnixPeer(const StalledUnixPeer&) = delete;
  StalledUnixPeer& operator=(const StalledUnixPeer&) = delete;

  const std::string& Path() const { return path_; }
  // Waits until `count` connections have been accepted.
  bool WaitAccepted(std::size_t count);

 private:
  void serve();

  TempDir dir_;
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> conns_;  // guarded by mu_; open, never read
  std::thread thread_;
};

}  // namespace px::testing
