#pragma once
// The timed dialer: every TCP connection of the transport (direct, or to a proxy) is opened
// here with the dial time-out and TCP keep-alive, and optionally wrapped so that every read
// and write has a deadline of the process-wide read/write time-out.

#include <chrono>
#include <cstdint>
#include <string>

#include "xnet/conn/conn.h"

namespace px::xnet {

using conn::CancelHandle;
using conn::Conn;
using conn::ConnPtr;
using conn::Dialer;

// The process-wide read/write time-out of dialed connections; 0 (the default) leaves them
// unwrapped. Later changes apply to later connections.
void SetReadWriteTimeout(std::chrono::nanoseconds d);
std::chrono::nanoseconds ReadWriteTimeout();

// Wrapped connections so far, and those still open.
std::uint32_t WrappedConnections();
std::uint32_t OpenWrappedConnections();

// Opens a TCP connection with `dialTimeout` (keep-alive period three quarters of it); address
// families are tried one after the other. Failures are logged at DEBUG and returned. With
// `rwTimeout` of 2ns or more the connection is wrapped: each read and write gets a deadline
// of `rwTimeout` (moved at most once a second), and a time-out closes the connection.
Result<ConnPtr> Dial(CancelHandle* ctx, const std::string& network, const std::string& address,
                     std::chrono::nanoseconds dialTimeout, std::chrono::nanoseconds rwTimeout);

// The timed dialer as a Dialer: its own dial time-out, the process-wide read/write time-out
// as it stands at each dial.
class timeoutCapableDialer final : public Dialer {
 public:
  explicit timeoutCapableDialer(std::chrono::nanoseconds dialTimeout) : timeout_(dialTimeout) {}
  Result<ConnPtr> DialContext(CancelHandle* ctx, const std::string& network,
                              const std::string& address) override;

 private:
  std::chrono::nanoseconds timeout_;
};

}  // namespace px::xnet
