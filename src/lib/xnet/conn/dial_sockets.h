#pragma once
// Internal to the TCP dialer: tcp.cpp checks the request, keeps the time and walks the
// addresses; each socket back-end (tcp_posix.cpp, tcp_windows.cpp) looks the name up and
// connects one socket at a time through this interface.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "xnet/conn/tcp.h"

namespace px::xnet::conn::detail {

inline constexpr const char* kClosedText = "use of closed network connection";
inline constexpr const char* kCanceledText = "operation was canceled";

// The connection clock in nanoseconds; a time point of zero (no deadline) stays 0.
std::int64_t NowNs();
std::int64_t ToNs(Clock::time_point t);

enum class Family { kAny, kIPv4, kIPv6 };

// One dial's sockets: the name lookup, then one connection attempt per address.
class DialSockets {
 public:
  virtual ~DialSockets() = default;
  // True once the dial's context was cancelled.
  virtual bool Cancelled() const = 0;
  // Looks `host` (empty: this machine) up for `port`; `numeric` when host is an IP address.
  // The error text is the reason only ("no such host").
  virtual Error Lookup(const std::string& host, const std::string& port, Family family,
                       bool numeric) = 0;
  // The addresses found, and the numeric text ("host:port") of each.
  virtual std::size_t Count() const = 0;
  virtual std::string AddressText(std::size_t i) const = 0;
  // A connected socket to address i by `deadline_ns` (0: none), or the reason it failed.
  virtual Result<std::intptr_t> Connect(std::size_t i, std::int64_t deadline_ns) = 0;
};

std::unique_ptr<DialSockets> NewDialSockets(const TCPDialOptions& opts);

}  // namespace px::xnet::conn::detail
