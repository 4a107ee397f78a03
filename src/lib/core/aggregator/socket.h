#pragma once
// The few socket calls the aggregator clients make, behind one header with a POSIX and a
// Windows back-end (chosen in CMake). Errors come back as texts naming the operation, the
// address and the system's own message.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::aggregator::sock {

// An open socket; kInvalid when there is none.
using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

// A resolved destination, in the platform's socket address form.
struct Address {
  std::array<std::byte, 128> storage{};
  int len = 0;
};

// A datagram socket of the network's family ("udp": both families where the host has IPv6,
// "udp4", "udp6") bound to port 0 of every local address.
Result<Handle> OpenDatagram(std::string_view network);

// Resolves host and port for the network, in the form the socket `s` can send to.
Result<Address> ResolveDatagram(Handle s, std::string_view network, std::string_view host,
                                std::string_view port);

// Connects the datagram socket to dst, so that the system reports a refusal of earlier
// datagrams (the destination's "port unreachable" answer) on a later send.
Error ConnectDatagram(Handle s, const Address& dst, std::string_view label);

// Sends bytes as one datagram to the connected destination; `label` names it in error texts.
// A destination that refused an earlier datagram makes the send fail with an error saying so;
// the bytes of that send are lost too.
Result<std::size_t> SendDatagram(Handle s, std::string_view bytes, std::string_view label);

// Checks that a local stream socket can be made for path: kErrSocketTypeNotSupported on
// platforms without them, an error for a path that cannot be a socket address.
Error CheckLocalStreamPath(std::string_view path);

// Connects a stream socket to the local socket at path; a peer whose backlog stays full for
// `limit` fails the connect.
Result<Handle> ConnectLocalStream(std::string_view path, std::chrono::milliseconds limit);

// Writes all bytes unless the connection fails or they cannot all go out within `limit` (a
// peer that stopped reading); returns how many went out and the failure. A peer that went
// away gives an error, never a signal.
std::size_t SendAll(Handle s, std::string_view bytes, std::string_view label,
                    std::chrono::milliseconds limit, Error* err);

void Close(Handle s);

}  // namespace px::aggregator::sock
