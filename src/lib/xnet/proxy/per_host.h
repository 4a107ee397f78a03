#pragma once
// A dialer that sends some destinations to a bypass dialer (networks, addresses, zones and
// host names) and the rest to a default one.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xnet/conn/addr.h"
#include "xnet/proxy/proxy.h"

namespace px::xnet::proxy {

class PerHost final : public Dialer {
 public:
  PerHost(std::shared_ptr<Dialer> defaultDialer, std::shared_ptr<Dialer> bypass)
      : def_(std::move(defaultDialer)), bypass_(std::move(bypass)) {}

  // Adds exclusions from a list such as "*.corp.example, 10.0.0.0/8, db.local.": CIDR
  // networks (unparsable ones are ignored), IP addresses, "*." zones and host names.
  void AddFromString(std::string_view text);
  // Adds a domain suffix: "corp.example" and ".corp.example." both become ".corp.example".
  void AddZone(std::string_view zone);
  // Adds an exact host name (one trailing "." dropped).
  void AddHost(std::string_view host);

  // True when `host` (no port) goes to the bypass dialer. Names compare case-sensitively.
  bool Bypasses(std::string_view host) const;

  // Dials with the dialer chosen for the address's host; a malformed address is an error.
  Result<ConnPtr> DialContext(CancelHandle* ctx, const std::string& network,
                              const std::string& address) override;

  const std::shared_ptr<Dialer>& Default() const { return def_; }

 private:
  std::shared_ptr<Dialer> def_;
  std::shared_ptr<Dialer> bypass_;
  std::vector<conn::IPNet> bypassNetworks_;
  std::vector<conn::IP> bypassIPs_;
  std::vector<std::string> bypassZones_;
  std::vector<std::string> bypassHosts_;
};

}  // namespace px::xnet::proxy
