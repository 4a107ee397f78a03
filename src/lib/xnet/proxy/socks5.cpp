/*
 * Opens a connection to a destination through a SOCKS5 proxy. DialContext reaches the proxy
 * through forward_, runs the handshake on that connection and returns the same connection, which
 * then carries the destination's own bytes. The handshake alternates writes and reads in a fixed
 * order: greeting, user name and password if the proxy picks them, connect request. Replies are
 * read by exact length, because a byte read too many would be lost to the caller.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "xnet/conn/addr.h"
#include "xnet/proxy/proxy.h"

namespace px::xnet::proxy {

namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kNoAuth = 0;
constexpr std::uint8_t kUserPass = 2;
constexpr std::uint8_t kNoAcceptable = 0xff;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kAtypIPv4 = 1;
constexpr std::uint8_t kAtypDomain = 3;
constexpr std::uint8_t kAtypIPv6 = 4;

// The handshake takes a non-empty text as failure, so codes beyond the table must give a text too:
// 9 gives "unknown error".
std::string replyText(std::uint8_t code) {
  static const char* const kTexts[] = {
      "",
      "general failure",
      "connection forbidden",
      "network unreachable",
      "host unreachable",
      "connection refused",
      "TTL expired",
      "command not supported",
      "address type not supported",
  };
  return code < std::size(kTexts) ? kTexts[code] : "unknown error";
}

// The port as Atoi reads it: optional sign and decimal digits.
bool parsePort(const std::string& s, long long* out) {
  std::size_t i = s.starts_with('+') || s.starts_with('-') ? 1 : 0;
  // Refuses an empty string or a lone sign. At most 18 digits are taken, which keeps n within a
  // long long without an overflow check in the loop.
  if (i == s.size() || s.size() - i > 18) return false;
  long long n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + (s[i] - '0');
  }
  *out = s.starts_with('-') ? -n : n;
  return true;
}

Error writeAll(Conn& c, const std::vector<std::uint8_t>& b) {
  auto r = c.Write(std::span<const char>(reinterpret_cast<const char*>(b.data()), b.size()));
  return r.ok() ? Error() : r.error();
}

Error readBytes(Conn& c, std::uint8_t* buf, std::size_t n) {
  return conn::ReadFull(c, std::span<char>(reinterpret_cast<char*>(buf), n));
}

}  // namespace

Result<ConnPtr> SOCKS5::DialContext(CancelHandle* ctx, const std::string& network,
                                    const std::string& address) {
  // This is the network wanted for the destination; the connection to the proxy uses network_
  // instead.
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return Error("proxy: no support for SOCKS5 proxy connections of type " + network);
  }
  auto c = forward_->DialContext(ctx, network_, address_);
  if (!c.ok()) return c.error();
  ConnPtr conn = std::move(*c);
  // A cancelled dial closes the proxy connection, which ends any handshake read or write.
  if (ctx) ctx->OnCancel([raw = conn.get()] { (void)raw->Close(); });
  Error err = handshake(*conn, address);
  // The callback holds a raw pointer, so it is removed before the connection is closed here or
  // handed over. Left in place, a later cancel would close a connection the caller is using, or
  // touch one already destroyed.
  if (ctx) ctx->ClearOnCancel();
  if (!err.ok()) {
    (void)conn->Close();
    return err;
  }
  return conn;
}

// Leaves the connection open on error; DialContext closes it.
Error SOCKS5::handshake(Conn& c, const std::string& address) const {
  const std::string at = "SOCKS5 proxy at " + address_;
  auto hp = conn::SplitHostPort(address);
  if (!hp.ok()) return hp.error();
  long long port = 0;
  if (!parsePort(hp->port, &port)) {
    return Error("proxy: failed to parse port number: " + hp->port);
  }
  // Also turns away the negative numbers parsePort accepts. Both port checks come before the first
  // write, so a bad port sends the proxy nothing.
  if (port < 1 || port > 0xffff) return Error("proxy: port number out of range: " + hp->port);

  // Each length travels in a single byte, hence the limit of 255. Credentials that do not fit are
  // not offered, and the proxy may still accept a client without them. An empty password is
  // allowed, an empty user name is not.
  const bool offerUserPass = !user_.empty() && user_.size() <= 255 && password_.size() <= 255;
  // The second byte counts the methods listed after it.
  std::vector<std::uint8_t> buf = offerUserPass
                                      ? std::vector<std::uint8_t>{kVersion, 2, kNoAuth, kUserPass}
                                      : std::vector<std::uint8_t>{kVersion, 1, kNoAuth};
  if (Error e = writeAll(c, buf); !e.ok()) {
    return Error("proxy: failed to write greeting to " + at + ": " + e.Text());
  }
  std::uint8_t reply[4];
  if (Error e = readBytes(c, reply, 2); !e.ok()) {
    return Error("proxy: failed to read greeting from " + at + ": " + e.Text());
  }
  if (reply[0] != kVersion) {
    return Error("proxy: " + at + " has unexpected version " + std::to_string(reply[0]));
  }
  if (reply[1] == kNoAcceptable) return Error("proxy: " + at + " requires authentication");

  if (reply[1] == kUserPass) {
    // A proxy may pick this method without our offering it; lengths must still fit a byte.
    if (user_.size() > 255 || password_.size() > 255) {
      return Error("proxy: " + at + " asks for a username/password longer than 255 bytes");
    }
    // The leading 1 is the version of this sub-exchange, not of SOCKS. User "ab" with password "c"
    // is sent as 1, 2, 'a', 'b', 1, 'c'.
    buf = {1, static_cast<std::uint8_t>(user_.size())};
    buf.insert(buf.end(), user_.begin(), user_.end());
    buf.push_back(static_cast<std::uint8_t>(password_.size()));
    buf.insert(buf.end(), password_.begin(), password_.end());
    if (Error e = writeAll(c, buf); !e.ok()) {
      return Error("proxy: failed to write authentication request to " + at + ": " + e.Text());
    }
    if (Error e = readBytes(c, reply, 2); !e.ok()) {
      return Error("proxy: failed to read authentication reply from " + at + ": " + e.Text());
    }
    if (reply[1] != 0) return Error("proxy: " + at + " rejected username/password");
  }

  // Version, command and a reserved zero; the address type, the address and the port follow.
  buf = {kVersion, kConnect, 0};
  if (auto ip = conn::IP::Parse(hp->host)) {
    if (ip->Is4()) {
      auto b = ip->V4();
      buf.push_back(kAtypIPv4);
      buf.insert(buf.end(), b.begin(), b.end());
    } else {
      const auto& b = ip->V16();
      buf.push_back(kAtypIPv6);
      buf.insert(buf.end(), b.begin(), b.end());
    }
  } else {
    // Without this check a name of 256 bytes would announce length 0, and the proxy would read the
    // start of the name as the port.
    if (hp->host.size() > 255) return Error("proxy: destination hostname too long: " + hp->host);
    buf.push_back(kAtypDomain);
    buf.push_back(static_cast<std::uint8_t>(hp->host.size()));
    buf.insert(buf.end(), hp->host.begin(), hp->host.end());
  }
  // High byte first: port 443 is 0x01bb and goes out as 1, 187.
  buf.push_back(static_cast<std::uint8_t>(port >> 8));
  buf.push_back(static_cast<std::uint8_t>(port & 0xff));
  if (Error e = writeAll(c, buf); !e.ok()) {
    return Error("proxy: failed to write connect request to " + at + ": " + e.Text());
  }

  if (Error e = readBytes(c, reply, 4); !e.ok()) {
    return Error("proxy: failed to read connect reply from " + at + ": " + e.Text());
  }
  // A refusal ends the handshake before the rest of the reply is read, which is harmless because
  // DialContext then drops the connection.
  if (std::string failure = replyText(reply[1]); !failure.empty()) {
    return Error("proxy: " + at + " failed to connect: " + failure);
  }
  // The length of the address in the reply depends on its type; a domain name brings its own
  // length byte.
  std::size_t addrLen;
  switch (reply[3]) {
    case kAtypIPv4:
      addrLen = 4;
      break;
    case kAtypIPv6:
      addrLen = 16;
      break;
    case kAtypDomain: {
      std::uint8_t len;
      if (Error e = readBytes(c, &len, 1); !e.ok()) {
        return Error("proxy: failed to read domain length from " + at + ": " + e.Text());
      }
      addrLen = len;
      break;
    }
    default:
      return Error("proxy: got unknown address type " + std::to_string(reply[3]) + " from " + at);
  }
  // The longest address is a name of 255 bytes, so the buffer holds them all. Address and port are
  // read only to be discarded: left unread, they would reach the caller as the destination's first
  // bytes.
  std::uint8_t bound[256];
  if (Error e = readBytes(c, bound, addrLen); !e.ok()) {
    return Error("proxy: failed to read address from " + at + ": " + e.Text());
  }
  if (Error e = readBytes(c, bound, 2); !e.ok()) {
    return Error("proxy: failed to read port from " + at + ": " + e.Text());
  }
  return Error();
}

}  // namespace px::xnet::proxy
