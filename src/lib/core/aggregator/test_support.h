#pragma once
// Test helpers: real loopback peers (a UDP receiver, a local stream-socket server), a client
// that records its writes, and a log capture. POSIX only; tests run on Linux.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/aggregator/client.h"
#include "log/log.h"

namespace px::aggregator::testing {

inline constexpr int kWaitMs = 5000;  // bound on every wait for a peer

// Waits until fd is readable; false after kWaitMs.
inline bool readable(int fd, int timeoutMs = kWaitMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

// A UDP socket on 127.0.0.1 and an ephemeral port.
class UdpPeer {
 public:
  UdpPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("UdpPeer: bind failed");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { ::close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  // The next datagram; empty optional when none came within timeoutMs.
  std::optional<std::string> Recv(int timeoutMs = kWaitMs) {
    if (!readable(fd_, timeoutMs)) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }
  // Every datagram already queued at the socket.
  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    while (auto d = Recv(0)) out.push_back(std::move(*d));
    return out;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A local stream-socket server in a fresh temporary directory. Accepts connections one after
// the other on its own thread and keeps what each one sent.
class UnixPeer {
 public:
  UnixPeer() {
    char dir[] = "/tmp/px-aggr-XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("UnixPeer: mkdtemp failed");
    dir_ = dir;
    path_ = dir_ + "/aggr.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 8) != 0) {
      throw std::runtime_error("UnixPeer: listen failed");
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~UnixPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  UnixPeer(const UnixPeer&) = delete;
  UnixPeer& operator=(const UnixPeer&) = delete;

  const std::string& Path() const { return path_; }

  // What each connection sent, in order of acceptance; a connection still open is included
  // with what it sent so far.
  std::vector<std::string> Connections() {
    std::lock_guard<std::mutex> l(mu_);
    return conns_;
  }
  // Waits until `count` connections have been accepted and closed by the client.
  bool WaitClosed(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_until(l, deadline, [&] { return closed_ >= count; });
  }
  // Makes the server close the connection it is serving now (the client's next write fails).
  void DropCurrent() { drop_ = true; }

 private:
  void serve() {
    while (!stop_) {
      if (!readable(fd_, 20)) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::size_t index;
      {
        std::lock_guard<std::mutex> l(mu_);
        index = conns_.size();
        conns_.emplace_back();
      }
      for (;;) {
        if (drop_.exchange(false)) break;
        if (stop_) break;
        if (!readable(c, 20)) continue;
        char buf[65536];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::lock_guard<std::mutex> l(mu_);
        conns_[index].append(buf, static_cast<std::size_t>(n));
      }
      ::close(c);
      std::lock_guard<std::mutex> l(mu_);
      closed_++;
      cv_.notify_all();
    }
  }

  std::string dir_;
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> conns_;  // guarded by mu_
  std::size_t closed_ = 0;          // guarded by mu_
};

// A local stream-socket server that has stopped reading: it accepts connections (or, with
// `accepting` false, leaves them in a backlog of one) and never reads from them, so a client's
// writes block once the socket buffers are full.
class StalledUnixPeer {
 public:
  explicit StalledUnixPeer(bool accepting = true) {
    char dir[] = "/tmp/px-aggr-XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("StalledUnixPeer: mkdtemp failed");
    dir_ = dir;
    path_ = dir_ + "/aggr.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, accepting ? 8 : 0) != 0) {
      throw std::runtime_error("StalledUnixPeer: listen failed");
    }
    if (accepting) thread_ = std::thread([this] { serve(); });
  }
  ~StalledUnixPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : conns_) ::close(c);
    ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  StalledUnixPeer(const StalledUnixPeer&) = delete;
  StalledUnixPeer& operator=(const StalledUnixPeer&) = delete;

  const std::string& Path() const { return path_; }
  // Waits until `count` connections have been accepted.
  bool WaitAccepted(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_until(l, deadline, [&] { return conns_.size() >= count; });
  }

 private:
  void serve() {
    while (!stop_) {
      if (!readable(fd_, 20)) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard<std::mutex> l(mu_);
      conns_.push_back(c);
      cv_.notify_all();
    }
  }

  std::string dir_;
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> conns_;  // guarded by mu_; open, never read
};

// A client that records every write as one packet and answers with scripted results.
class RecordingClient : public Client {
 public:
  explicit RecordingClient(bool packets = true) : packets_(packets) {}
  Error Close() override {
    closed++;
    return Error();
  }
  bool IsPacketOriented() const override { return packets_; }
  void Reset() override { resets++; }
  WriteResult Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    if (failWith) return {0, *failWith};
    if (shortBy > 0) return {bytes.size() - std::min(bytes.size(), shortBy), Error()};
    return {bytes.size(), Error()};
  }

  std::vector<std::string> writes;
  std::optional<Error> failWith;  // every write fails with this error
  std::size_t shortBy = 0;        // every write reports this many bytes fewer
  int resets = 0;
  int closed = 0;

 private:
  bool packets_;
};

// Collects log lines while it lives.
class LogCapture : public log::Sink {
 public:
  static std::shared_ptr<LogCapture> Install() {
    auto c = std::make_shared<LogCapture>();
    log::SetOutput(c);
    return c;
  }
  ~LogCapture() override = default;
  void WriteLine(std::string_view line) override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  // How many lines contain text.
  int Count(std::string_view text) {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Restores standard error as the log destination at the end of a test.
struct RestoreLog {
  ~RestoreLog() { log::SetOutput(log::StderrSink()); }
};

}  // namespace px::aggregator::testing
