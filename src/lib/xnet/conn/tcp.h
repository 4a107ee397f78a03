#pragma once
// TCP connections over the operating system's sockets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "xnet/conn/conn.h"

namespace px::xnet::conn {

struct TCPDialOptions {
  std::chrono::nanoseconds timeout{0};     // for the whole dial; 0: none. The name lookup
                                           // counts against it but is not cut short by it
  std::chrono::nanoseconds keep_alive{0};  // TCP keep-alive period; 0: keep-alive off
  CancelHandle* ctx = nullptr;             // abandons the dial when cancelled
};

class TCPConn;

// Opens a TCP connection to "host:port". The host's addresses are tried one after the other,
// each with its share of the remaining time. Errors read like "dial tcp 127.0.0.1:1: connect:
// connection refused" or "dial tcp 10.1.1.1:80: i/o timeout".
Result<std::unique_ptr<TCPConn>> DialTCP(const std::string& network, const std::string& address,
                                         const TCPDialOptions& opts);

class TCPConn final : public Conn {
 public:
  // Takes an open, connected socket.
  explicit TCPConn(std::intptr_t fd);
  ~TCPConn() override;

  Result<std::size_t> Read(std::span<char> buf) override;
  Result<std::size_t> Write(std::span<const char> data) override;
  // Shuts the socket down at once, waking pending calls; the descriptor itself is released
  // when the object goes away, so a task still inside a call never sees it reused.
  Error Close() override;
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }
  Error SetDeadline(Clock::time_point t) override;
  Error SetReadDeadline(Clock::time_point t) override;
  Error SetWriteDeadline(Clock::time_point t) override;

  // SO_LINGER with this many seconds.
  Error SetLinger(int seconds);

 private:
  Error opError(const char* op, const Error& why) const;
  // Waits until the socket is ready to read (or write), is closed, or the deadline passes.
  Error wait(bool write, std::int64_t deadline_ns, const char* op);

  std::intptr_t fd_;  // the platform layer's socket
  std::string local_, remote_;
  std::atomic<std::int64_t> read_deadline_{0};   // steady-clock ns, 0 none
  std::atomic<std::int64_t> write_deadline_{0};  // steady-clock ns, 0 none
  std::atomic<bool> closed_{false};
};

// A dialer of plain TCP connections with the given options.
class TCPDialer : public Dialer {
 public:
  explicit TCPDialer(TCPDialOptions opts = {}) : opts_(opts) {}
  Result<ConnPtr> DialContext(CancelHandle* ctx, const std::string& network,
                              const std::string& address) override;

 private:
  TCPDialOptions opts_;
};

}  // namespace px::xnet::conn
