#pragma once
// Byte-stream connections and the dialers that open them.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/socket.h"
#include "xnet/conn/cancel.h"

namespace px::xnet::conn {

using Clock = std::chrono::steady_clock;

// The text every time-out error ends with; such errors have the code kDeadlineExceeded, by
// which IsTimeout knows them.
inline constexpr const char* kTimeoutText = platform::kTimeoutText;
bool IsTimeout(const Error& e);

// A connection. Read and Write may be used by one reader and one writer task at once; Close
// may come from any task and wakes both (their calls then fail).
class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at least one byte; 0 at the end of the stream. Errors end in kTimeoutText when a
  // deadline passed.
  virtual Result<std::size_t> Read(std::span<char> buf) = 0;
  // Writes all of `data` or fails.
  virtual Result<std::size_t> Write(std::span<const char> data) = 0;
  virtual Error Close() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // Deadlines for later and pending calls; Clock::time_point{} means none.
  virtual Error SetDeadline(Clock::time_point t) = 0;
  virtual Error SetReadDeadline(Clock::time_point t) = 0;
  virtual Error SetWriteDeadline(Clock::time_point t) = 0;
};

using ConnPtr = std::unique_ptr<Conn>;

// Reads exactly buf.size() bytes: "EOF" when the stream ended before the first byte,
// "unexpected EOF" when it ended later, else the read's own error.
Error ReadFull(Conn& c, std::span<char> buf);

// Something that opens connections to "host:port" addresses over a network ("tcp", "tcp4",
// "tcp6").
class Dialer {
 public:
  virtual ~Dialer() = default;
  // `ctx` may be null; cancelling it abandons the dial, and any handshake the dialer does.
  virtual Result<ConnPtr> DialContext(CancelHandle* ctx, const std::string& network,
                                      const std::string& address) = 0;
  Result<ConnPtr> Dial(const std::string& network, const std::string& address) {
    return DialContext(nullptr, network, address);
  }
};

}  // namespace px::xnet::conn
