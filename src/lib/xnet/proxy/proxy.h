#pragma once
// Dialers that reach destinations through a SOCKS5 proxy, chosen from a URL or from the
// environment (SOCKS_SERVER, ALL_PROXY, all_proxy; exclusions in NO_PROXY, no_proxy).

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "xnet/conn/conn.h"
#include "xnet/conn/url.h"

namespace px::xnet::proxy {

using conn::CancelHandle;
using conn::Conn;
using conn::ConnPtr;
using conn::Dialer;

// Credentials from the user information of a proxy URL.
struct Auth {
  std::string User;
  std::string Password;
};

// The process-wide direct dialer, used to reach proxies and bypassed hosts. At first it opens
// plain connections without time-out; the network set-up replaces it with its timed dialer.
std::shared_ptr<Dialer> Direct();
void SetDirect(std::shared_ptr<Dialer> d);

// A dialer for a "socks" or "socks5" URL; `forward` reaches the proxy. A URL without a port
// gets ":1080" (the URL itself is changed). Errors: "proxy: invalid URL", "proxy: invalid
// Host ...", "proxy: invalid port in ...", "proxy: unknown scheme: ...".
Result<std::shared_ptr<Dialer>> FromURL(conn::URL* u, std::shared_ptr<Dialer> forward);

// The environment as FromEnvironment reads it: a variable's value, empty when unset.
using Getenv = std::function<std::string(const std::string&)>;

// A SOCKS5 dialer from the first usable variable of SOCKS_SERVER, ALL_PROXY, all_proxy
// (a value without "://" is taken as socks://value), inside a PerHost when NO_PROXY (or
// no_proxy) lists exclusions; the direct dialer when no variable is usable. Never fails.
std::shared_ptr<Dialer> FromEnvironment();
std::shared_ptr<Dialer> FromEnvironment(const Getenv& getenv);
// The same with the given dialer in the role of the direct dialer (returned as it is when no
// variable is usable).
std::shared_ptr<Dialer> FromEnvironment(const Getenv& getenv, std::shared_ptr<Dialer> direct);

// Opens connections through a SOCKS5 proxy (no authentication, or user name and password).
class SOCKS5 final : public Dialer {
 public:
  SOCKS5(std::string network, std::string address, std::shared_ptr<Dialer> forward, Auth auth)
      : user_(std::move(auth.User)),
        password_(std::move(auth.Password)),
        network_(std::move(network)),
        address_(std::move(address)),
        forward_(std::move(forward)) {}

  // Connects to the proxy and asks it to connect to `address` (the host name goes to the
  // proxy unresolved). Cancelling `ctx` abandons the dial and the handshake.
  Result<ConnPtr> DialContext(CancelHandle* ctx, const std::string& network,
                              const std::string& address) override;

  const std::string& ProxyAddress() const { return address_; }
  const std::string& User() const { return user_; }

 private:
  Error handshake(Conn& c, const std::string& address) const;

  std::string user_;
  std::string password_;
  std::string network_;  // of the proxy connection: "tcp"
  std::string address_;  // host:port of the proxy
  std::shared_ptr<Dialer> forward_;
};

}  // namespace px::xnet::proxy
