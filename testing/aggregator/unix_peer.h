#pragma once
// The aggregator's local stream socket in tests (POSIX): a server in a fresh temporary
// directory that keeps what each connection sent, or one that has stopped reading.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/base/temp_dir.h"

namespace px::testing {

class UnixPeer {
 public:
  enum class Mode {
    kReading,       // accepts connections one after the other and keeps what each one sent
    kStalled,       // accepts connections and never reads from them, so that a client's
                    // writes block once the socket buffers are full
    kNotAccepting,  // leaves connections in a backlog of one
  };
  explicit UnixPeer(Mode mode = Mode::kReading);
  ~UnixPeer();
  UnixPeer(const UnixPeer&) = delete;
  UnixPeer& operator=(const UnixPeer&) = delete;

  const std::string& Path() const { return path_; }

  // What each connection sent, in order of acceptance; a connection still open is included
  // with what it sent so far.
  std::vector<std::string> Connections();
  // Waits until `count` connections have been accepted.
  bool WaitAccepted(std::size_t count);
  // Waits until `count` connections have been accepted and closed by the client.
  bool WaitClosed(std::size_t count);
  // Makes the server close the connection it is serving now (the client's next write fails).
  void DropCurrent() { drop_ = true; }

 private:
  void serve();
  void read(int connection, std::size_t index);

  const Mode mode_;
  TempDir dir_;
  const std::string path_;
  const int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> conns_;  // guarded by mu_
  std::vector<int> held_;           // guarded by mu_; open, never read (kStalled)
  std::size_t closed_ = 0;          // guarded by mu_
  std::thread thread_;
};

}  // namespace px::testing
