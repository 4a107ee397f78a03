#include "xnet/env_proxy.h"

#include <cctype>

#include "base/format.h"

namespace px::xnet {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::string dropTrailingDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string firstSet(const std::function<std::string(const std::string&)>& getenv,
                     const char* upper, const char* lowerName) {
  std::string v = getenv(upper);
  return v.empty() ? getenv(lowerName) : v;
}

}  // namespace

EnvProxyConfig EnvProxyConfig::FromEnvironment(
    const std::function<std::string(const std::string&)>& getenv) {
  return EnvProxyConfig(firstSet(getenv, "HTTP_PROXY", "http_proxy"),
                        firstSet(getenv, "HTTPS_PROXY", "https_proxy"),
                        firstSet(getenv, "NO_PROXY", "no_proxy"));
}

EnvProxyConfig::EnvProxyConfig(std::string httpProxy, std::string httpsProxy, std::string noProxy)
    : httpProxy_(std::move(httpProxy)), httpsProxy_(std::move(httpsProxy)) {
  std::string_view rest = noProxy;
  for (;;) {
    auto comma = rest.find(',');
    std::string entry = lower(trim(rest.substr(0, comma)));
    if (entry == "*") {
      all_ = true;
    } else if (!entry.empty()) {
      if (entry.find('/') != std::string::npos) {
        if (auto net = conn::IPNet::ParseCIDR(entry)) networks_.push_back(*net);
      } else {
        std::string host = entry, port;
        if (auto hp = conn::SplitHostPort(entry); hp.ok()) {
          host = hp->host;
          port = hp->port;
        }
        if (auto ip = conn::IP::Parse(host)) {
          addresses_.push_back({*ip, port});
        } else if (!(host = dropTrailingDot(host)).empty()) {
          if (host.starts_with("*.")) host.erase(0, 1);
          bool matchHost = host[0] != '.';
          if (matchHost) host.insert(0, ".");
          domains_.push_back({host, matchHost, port});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
}

bool EnvProxyConfig::UseProxy(const std::string& rawHost, const std::string& port) const {
  std::string host = dropTrailingDot(lower(rawHost));
  if (host == "localhost" || host.ends_with(".localhost")) return false;
  auto ip = conn::IP::Parse(host);
  if (ip && ip->IsLoopback()) return false;
  if (all_) return false;
  if (ip) {
    for (const auto& n : networks_) {
      if (n.Contains(*ip)) return false;
    }
    for (const auto& a : addresses_) {
      if (a.ip == *ip && (a.port.empty() || a.port == port)) return false;
    }
    return true;
  }
  for (const auto& d : domains_) {
    if (host.ends_with(d.suffix) || (d.matchHost && host == d.suffix.substr(1))) {
      if (d.port.empty() || d.port == port) return false;
    }
  }
  return true;
}

Result<std::optional<conn::URL>> EnvProxyConfig::ProxyFor(const conn::URL& request) const {
  const std::string& value = request.scheme == "https" ? httpsProxy_ : httpProxy_;
  if (value.empty()) return std::optional<conn::URL>();
  std::string port = request.Port();
  if (port.empty()) port = request.scheme == "https" ? "443" : "80";
  if (!UseProxy(request.Hostname(), port)) return std::optional<conn::URL>();
  auto u = conn::URL::Parse(value.find("://") == std::string::npos ? "http://" + value : value);
  if (!u.ok() || u->Hostname().empty() ||
      (u->scheme != "http" && u->scheme != "https" && u->scheme != "socks5" &&
       u->scheme != "socks")) {
    return Error("invalid proxy address " + Quote(conn::RedactURLText(value)));
  }
  return std::optional<conn::URL>(*u);
}

}  // namespace px::xnet
