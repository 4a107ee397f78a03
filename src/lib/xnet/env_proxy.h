#pragma once
// HTTP proxies from the environment: HTTPS_PROXY (or https_proxy) for https requests,
// HTTP_PROXY (or http_proxy) for http ones, exclusions in NO_PROXY (or no_proxy). Requests to
// localhost and loopback addresses never go through a proxy.
//
// NO_PROXY entries, comma-separated, any case: "*" (no proxy at all); an IP address or a
// CIDR network; a domain name, which matches itself and its subdomains ("example.com"), or
// only its subdomains when it begins with "." or "*."; any name or address entry may end in
// ":port" to match that port only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "xnet/conn/addr.h"
#include "xnet/conn/url.h"

namespace px::xnet {

class EnvProxyConfig {
 public:
  static EnvProxyConfig FromEnvironment(
      const std::function<std::string(const std::string&)>& getenv);
  EnvProxyConfig(std::string httpProxy, std::string httpsProxy, std::string noProxy);

  // The proxy for a request URL, nullopt when it goes direct. A proxy value without a scheme
  // is taken as http://value; schemes http, https, socks5 and socks. Errors: `invalid proxy address
  // "..."` (password hidden).
  Result<std::optional<conn::URL>> ProxyFor(const conn::URL& request) const;

  // True when `host` (no brackets) and `port` of a request go through a proxy.
  bool UseProxy(const std::string& host, const std::string& port) const;

 private:
  struct Domain {
    std::string suffix;  // begins with "."
    bool matchHost;      // the name without the leading "." matches too
    std::string port;    // empty: any
  };
  struct Address {
    conn::IP ip;
    std::string port;
  };

  std::string httpProxy_, httpsProxy_;
  bool all_ = false;  // "*": nothing is proxied
  std::vector<conn::IPNet> networks_;
  std::vector<Address> addresses_;
  std::vector<Domain> domains_;
};

}  // namespace px::xnet
