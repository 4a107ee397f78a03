// The datagram client: one socket bound to an ephemeral port and connected to one destination,
// resolved when the client is made.

#include <cctype>
#include <string>

#include "base/ascii.h"
#include "base/format.h"
#include "core/aggregator/client.h"
#include "platform/socket.h"

namespace px::aggregator {

namespace {

// What an operator reads when the aggregator address refuses the datagrams.
constexpr platform::FailureHints kHints{.refused = " (nothing listens at the aggregator address)"};

class udpclient : public Client {
 public:
  udpclient(platform::Socket conn, std::string label) : conn_(conn), label_(std::move(label)) {}
  ~udpclient() override { platform::CloseSocket(conn_); }
  udpclient(const udpclient&) = delete;
  udpclient& operator=(const udpclient&) = delete;

  Error Close() override {
    if (conn_ == platform::kNoSocket) return Error("close udp: use of closed network connection");
    platform::CloseSocket(conn_);
    conn_ = platform::kNoSocket;
    return Error();
  }
  bool IsPacketOriented() const override { return true; }
  void Reset() override {}
  WriteResult Write(std::string_view bytes) override {
    if (conn_ == platform::kNoSocket) {
      return {0, Errorf("write udp %s: use of closed network connection", label_)};
    }
    Result<std::size_t> n = platform::SendDatagram(conn_, bytes, label_, kHints);
    if (!n.ok()) return {0, n.error()};
    return {*n, Error()};
  }

 private:
  platform::Socket conn_;  // connected to the destination
  std::string label_;      // the address as given, for error texts
};

// A decimal number 1..65535, or a service name (a letter first, then letters, digits, "-" or
// "_") for the system to look up. The lookup itself would read any other number modulo 65536
// and take signs.
bool validPort(std::string_view port) {
  if (port.empty()) return false;
  if (std::isdigit(static_cast<unsigned char>(port[0]))) {
    unsigned long n = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      n = n * 10 + static_cast<unsigned long>(c - '0');
      if (n > 65535) return false;
    }
    return n >= 1;
  }
  return std::isalpha(static_cast<unsigned char>(port[0])) && OnlyAlnumOr(port, "-_");
}

// Splits "host:port" or "[host]:port"; the port is a number 1..65535 or a service name.
Error splitHostPort(std::string_view address, std::string_view* host, std::string_view* port) {
  const auto missingPort = [&] { return Errorf("address %s: missing port in address", address); };
  if (address.starts_with('[')) {
    const std::size_t end = address.find(']');
    if (end == std::string_view::npos) return Errorf("address %s: missing ']' in address", address);
    if (end + 1 >= address.size() || address[end + 1] != ':') return missingPort();
    *host = address.substr(1, end - 1);
    *port = address.substr(end + 2);
  } else {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return missingPort();
    *host = address.substr(0, colon);
    *port = address.substr(colon + 1);
    if (host->find(':') != std::string_view::npos) {
      return Errorf("address %s: too many colons in address", address);
    }
  }
  if (port->empty()) return missingPort();
  // The system's lookup would wrap a larger number around (99999 to 34463): another port.
  if (!validPort(*port)) return Errorf("address %s: invalid port", address);
  return Error();
}

}  // namespace

Result<std::unique_ptr<Client>> UDPClient(std::string_view network, std::string_view address) {
  Result<platform::Socket> conn = platform::OpenDatagram(network);
  if (!conn.ok()) return conn.error();
  std::string_view host;
  std::string_view port;
  Error err = splitHostPort(address, &host, &port);
  Result<platform::SocketAddress> dst = !err.ok()
                                            ? Result<platform::SocketAddress>(err)
                                            : platform::ResolveDatagram(*conn, network, host, port);
  // Connected, the socket hears of a destination that refuses the datagrams (nothing listening
  // there): the next write fails instead of every datagram vanishing without a word.
  if (dst.ok()) err = platform::ConnectDatagram(*conn, *dst, address);
  if (!dst.ok() || !err.ok()) {
    platform::CloseSocket(*conn);
    return dst.ok() ? err : dst.error();
  }
  return std::unique_ptr<Client>(std::make_unique<udpclient>(*conn, std::string(address)));
}

}  // namespace px::aggregator
