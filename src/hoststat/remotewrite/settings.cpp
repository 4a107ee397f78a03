#include "hoststat/remotewrite/settings.h"

#include <algorithm>
#include <cctype>

#include "xnet/conn/addr.h"
#include "xnet/conn/url.h"

namespace px::remotewrite {

Settings SettingsFor(const std::string& url, std::chrono::nanoseconds interval,
                     std::size_t bufferBytes, const std::string& bearerToken,
                     const std::string& username, const std::string& password,
                     const std::string& agentName, const std::string& version) {
  Settings s;
  s.url = url;
  s.interval = interval;
  s.bufferBytes = bufferBytes;
  s.userAgent = agentName + "/" + version;
  s.authorization = Authorization(bearerToken, username, password);
  if (s.authorization.empty()) {
    auto u = xnet::conn::URL::Parse(url);
    if (u.ok() && (u->user || u->password)) {
      s.authorization = Authorization("", u->user.value_or(""), u->password.value_or(""));
    }
  }
  return s;
}

bool BypassesProxy(const std::string& url, const std::string& proxyUri) {
  // With no proxy, or "auto", the transport already goes direct to loopback.
  if (proxyUri.empty() || proxyUri == "auto") return false;
  auto u = xnet::conn::URL::Parse(url);
  if (!u.ok()) return false;
  std::string host = u->Hostname();
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  auto ip = xnet::conn::IP::Parse(host);
  return ip && ip->IsLoopback();
}

}  // namespace px::remotewrite
