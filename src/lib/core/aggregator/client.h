#pragma once
// Connections to the aggregator agent. A sender writes encoded bytes through a Client: one
// datagram per Write on a packet-oriented client, a piece of a byte stream otherwise.
//
// Clients never retry and never log; they report errors and leave both to the sender.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/socket.h"

namespace px::aggregator {

// The error of a local stream socket on a platform that has none, whose code is
// kUnimplemented; senders skip such an address at once instead of retrying it.
inline constexpr std::string_view kErrSocketTypeNotSupported = platform::kErrSocketTypeNotSupported;

// The address that selects the in-memory test client.
inline constexpr std::string_view kTestDummyAddress = "STA_test_dummy";

struct WriteResult {
  std::size_t n = 0;  // bytes written
  Error err;
};

class Client {
 public:
  virtual ~Client() = default;
  // Releases the connection.
  virtual Error Close() = 0;
  // True when every Write is delivered as one separate packet.
  virtual bool IsPacketOriented() const = 0;
  // Forgets any broken connection state after a failed write.
  virtual void Reset() = 0;
  virtual WriteResult Write(std::string_view bytes) = 0;
};

// Picks a client by network and address:
//   - address "STA_test_dummy": empties the test buffer and returns the test client;
//   - "udp", "udp4", "udp6": UDPClient;
//   - "unix": UnixClient;
//   - "auto": UnixClient when the address begins with "/", otherwise UDPClient for "udp".
// Any other network is a programming error and raises px::Panic.
Result<std::unique_ptr<Client>> NewClient(std::string_view network, std::string_view address);

// A datagram socket bound to an ephemeral port of every local address, sending to `address`
// ("host:port", "[v6 address]:port"), resolved once here.
Result<std::unique_ptr<Client>> UDPClient(std::string_view network, std::string_view address);

// How long one Write of the stream client may take, connecting included.
inline constexpr std::chrono::milliseconds kStreamWriteLimit(3000);

// A stream client of the local socket at `path`, connecting on the first Write and again after
// a failed one. A Write that cannot finish within `limit` fails with "i/o timeout" in its error
// and drops the connection. Fails with kErrSocketTypeNotSupported where the platform has no
// such sockets.
Result<std::unique_ptr<Client>> UnixClient(std::string_view path,
                                           std::chrono::milliseconds limit = kStreamWriteLimit);

// Everything the test client has been given since it was last created by NewClient.
std::string TestBuffer();

}  // namespace px::aggregator
