/*
 * Parses, compares and prints IP addresses, networks and "host:port" texts. Addresses of both
 * families share one 16-byte form, in which IPv4 sits in bytes 12 to 15 behind a fixed prefix, so
 * equality and network checks work on plain bytes. ParseCIDR builds on IP::Parse, and Contains
 * then compares the leading bits.
 */
#include "xnet/conn/addr.h"

#include <cctype>
#include <cstring>

#include "base/ascii.h"
#include "platform/socket.h"

namespace px::xnet::conn {

namespace {
constexpr std::array<std::uint8_t, 12> kV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}  // namespace

std::optional<IP> IP::Parse(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string s(text);
  std::array<std::uint8_t, 4> v4{};
  if (platform::ParseIPv4Text(s, &v4)) return FromV4(v4);
  std::array<std::uint8_t, 16> v6{};
  if (platform::ParseIPv6Text(s, &v6)) return IP(v6);
  return std::nullopt;
}

IP IP::FromV4(std::array<std::uint8_t, 4> b) {
  std::array<std::uint8_t, 16> m{};
  std::memcpy(m.data(), kV4Prefix.data(), kV4Prefix.size());
  std::memcpy(m.data() + 12, b.data(), 4);
  return IP(m);
}

bool IP::Is4() const { return std::memcmp(b_.data(), kV4Prefix.data(), kV4Prefix.size()) == 0; }

std::array<std::uint8_t, 4> IP::V4() const { return {b_[12], b_[13], b_[14], b_[15]}; }

bool IP::IsLoopback() const {
  if (Is4()) return b_[12] == 127;
  static const std::array<std::uint8_t, 16> kLoop6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 1};
  return b_ == kLoop6;
}

std::string IP::String() const { return Is4() ? platform::IPv4Text(V4()) : platform::IPv6Text(b_); }

std::optional<IPNet> IPNet::ParseCIDR(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = IP::Parse(text.substr(0, slash));
  std::string_view bits = text.substr(slash + 1);
  if (!ip || bits.empty() || bits.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    // At most three digits get here, so n stays within 999 and cannot overflow before the range
    // check.
    n = n * 10 + (c - '0');
  }
  bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  if (n > (v4 ? 32 : 128)) return std::nullopt;
  IPNet net;
  net.ip_ = *ip;
  net.bits_ = n;
  net.v4_ = v4;
  return net;
}

bool IPNet::Contains(const IP& ip) const {
  if (v4_ != ip.Is4()) return false;
  int offset = v4_ ? 12 : 0;
  const auto& a = ip_.V16();
  const auto& b = ip.V16();
  int bits = bits_;
  for (int i = offset; bits > 0; ++i, bits -= 8) {
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

Result<HostPort> SplitHostPort(std::string_view hp) {
  auto fail = [&](const char* why) {
    return Error(ErrorCode::kInvalidArgument, "address " + std::string(hp) + ": " + why);
  };
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  if (!hp.empty() && hp[0] == '[') {
    auto end = hp.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hp.size()) return fail("missing port in address");
    // The bracket must be followed directly by the last colon. "[::1]:80:90" fails as too many
    // colons, "[::1]x:80" as a missing port; the check above keeps hp[end + 1] in range.
    if (end + 1 != colon) {
      return fail(hp[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    }
    host = hp.substr(1, end - 1);
    if (hp.find('[', 1) != std::string_view::npos) return fail("unexpected '[' in address");
    if (hp.find(']', end + 1) != std::string_view::npos) return fail("unexpected ']' in address");
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (hp.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
    if (hp.find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  }
  return HostPort{std::string(host), std::string(hp.substr(colon + 1))};
}

std::optional<int> DecimalPort(std::string_view port) {
  if (port.empty()) return std::nullopt;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Checking after each digit keeps n small enough that the next multiplication cannot overflow,
    // however long the text.
    if (n > 65535) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return n;
}

bool ValidPort(std::string_view port) {
  if (port.empty()) return false;
  // A leading digit commits the text to being a number, so "80a" is refused rather than tried as a
  // service name.
  if (port[0] >= '0' && port[0] <= '9') return DecimalPort(port).has_value();
  // The cast is needed because isalpha is undefined for negative char values.
  return std::isalpha(static_cast<unsigned char>(port[0])) && OnlyAlnumOr(port, "-_");
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

}  // namespace px::xnet::conn
