#pragma once
// Network addresses: IP addresses, IP networks in CIDR form, "host:port" texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::xnet::conn {

// An IPv4 or IPv6 address. IPv4 addresses are held in their IPv4-mapped IPv6 form, so that
// 1.2.3.4 and ::ffff:1.2.3.4 are the same address.
class IP {
 public:
  // Parses dotted IPv4 or textual IPv6 (no zone, no brackets); nullopt when it is neither.
  static std::optional<IP> Parse(std::string_view text);
  static IP FromV4(std::array<std::uint8_t, 4> b);
  static IP FromV6(const std::array<std::uint8_t, 16>& b) { return IP(b); }

  // True when the address has an IPv4 form (plain IPv4 or IPv4-mapped IPv6).
  bool Is4() const;
  std::array<std::uint8_t, 4> V4() const;  // meaningful when Is4()
  const std::array<std::uint8_t, 16>& V16() const { return b_; }
  bool IsLoopback() const;
  std::string String() const;

  bool operator==(const IP&) const = default;

 private:
  explicit IP(const std::array<std::uint8_t, 16>& b) : b_(b) {}
  std::array<std::uint8_t, 16> b_{};
};

// An IP network such as 10.0.0.0/8 or fd00::/8.
class IPNet {
 public:
  static std::optional<IPNet> ParseCIDR(std::string_view text);
  // An IPv4 network holds only addresses with an IPv4 form, an IPv6 one only the others.
  bool Contains(const IP& ip) const;

 private:
  IP ip_ = IP::FromV4({0, 0, 0, 0});
  int bits_ = 0;  // prefix length within the family (0..32 or 0..128)
  bool v4_ = false;
};

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6]:port" or "[v6%zone]:port". The port may be empty or a service
// name; only the shape is checked. Errors read "address X: missing port in address" and the like.
Result<HostPort> SplitHostPort(std::string_view hostport);
// Whether the port of a host:port text can be used: a decimal number 1..65535, or a service
// name (a letter first, then letters, digits, "-" or "_") for the system to look up. The
// system's lookup wraps larger numbers around (99999 becomes 34463) and reads signs, so
// everything else must be refused before it.
bool ValidPort(std::string_view port);
// The value of a port written in decimal digits; nullopt when it is not 1..65535.
std::optional<int> DecimalPort(std::string_view port);

// The inverse: brackets around hosts that contain ':'.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace px::xnet::conn
