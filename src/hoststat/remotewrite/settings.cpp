#include "hoststat/remotewrite/settings.h"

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

}  // namespace px::remotewrite
