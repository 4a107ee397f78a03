/*
 * Chooses between two dialers by matching the destination's host against four lists. AddFromString
 * sorts the entries of a text into them, Bypasses searches them, and DialContext acts on its
 * answer. The lists carry no lock, so fill them before threads share the dialer.
 */
#include "xnet/proxy/per_host.h"

namespace px::xnet::proxy {

namespace {
std::string_view trimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

void PerHost::AddFromString(std::string_view text) {
  for (;;) {
    auto comma = text.find(',');
    std::string_view piece = trimSpace(text.substr(0, comma));
    if (!piece.empty()) {
      // The order of the tests matters: an entry with a slash is a network or nothing, so
      // "bad/net" is dropped instead of becoming a host name.
      if (piece.find('/') != std::string_view::npos) {
        if (auto net = conn::IPNet::ParseCIDR(piece)) bypassNetworks_.push_back(*net);
      } else if (auto ip = conn::IP::Parse(piece)) {
        bypassIPs_.push_back(*ip);
      } else if (piece.starts_with("*.")) {
        // Only the star is cut, so "*.corp.example" is passed on as ".corp.example".
        AddZone(piece.substr(1));
      } else {
        AddHost(piece);
      }
    }
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
}

void PerHost::AddZone(std::string_view zone) {
  if (zone.ends_with('.')) zone.remove_suffix(1);
  std::string z(zone);
  if (!z.starts_with('.')) z.insert(0, ".");
  bypassZones_.push_back(std::move(z));
}

void PerHost::AddHost(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  bypassHosts_.emplace_back(host);
}

bool PerHost::Bypasses(std::string_view host) const {
  // An IP address is matched by value against networks and addresses only; zones and host names
  // are not consulted.
  if (auto ip = conn::IP::Parse(host)) {
    for (const auto& net : bypassNetworks_) {
      if (net.Contains(*ip)) return true;
    }
    for (const auto& b : bypassIPs_) {
      if (b == *ip) return true;
    }
    return false;
  }
  for (const auto& zone : bypassZones_) {
    // The zone's leading dot forces a match on a label boundary: ".corp.example" takes
    // "api.corp.example" and, compared without its dot, "corp.example", but not "xcorp.example".
    if (host.ends_with(zone) || host == std::string_view(zone).substr(1)) return true;
  }
  for (const auto& h : bypassHosts_) {
    if (host == h) return true;
  }
  return false;
}

Result<ConnPtr> PerHost::DialContext(CancelHandle* ctx, const std::string& network,
                                     const std::string& address) {
  auto hp = conn::SplitHostPort(address);
  if (!hp.ok()) return hp.error();
  const auto& d = Bypasses(hp->host) ? bypass_ : def_;
  return d->DialContext(ctx, network, address);
}

}  // namespace px::xnet::proxy
