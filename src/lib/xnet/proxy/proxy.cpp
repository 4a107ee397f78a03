/*
 * Holds the process-wide direct dialer and turns proxy settings into dialers. The FromEnvironment
 * overloads fill in the variable lookup and the direct dialer, then the last one tries the
 * variables in order through FromURL. A dialer built this way keeps the direct dialer it was
 * given, so a later SetDirect does not reach it.
 */
#include "xnet/proxy/proxy.h"

#include <cstdlib>
#include <mutex>

#include "xnet/conn/addr.h"
#include "xnet/conn/tcp.h"
#include "xnet/proxy/per_host.h"

namespace px::xnet::proxy {

namespace {

std::mutex directMu;
// Callers hold directMu while they use the reference. The slot is never freed, so it outlasts the
// destruction of static objects at exit.
std::shared_ptr<Dialer>& directSlot() {
  static auto* d = new std::shared_ptr<Dialer>(std::make_shared<conn::TCPDialer>());
  return *d;
}

}  // namespace

std::shared_ptr<Dialer> Direct() {
  std::lock_guard lock(directMu);
  return directSlot();
}

void SetDirect(std::shared_ptr<Dialer> d) {
  std::lock_guard lock(directMu);
  directSlot() = std::move(d);
}

Result<std::shared_ptr<Dialer>> FromURL(conn::URL* u, std::shared_ptr<Dialer> forward) {
  // A host part of only ":port" names no host: the system would take it for this one.
  if (u == nullptr || u->Hostname().empty() || u->scheme.empty()) {
    return Error("proxy: invalid URL");
  }
  Auth auth;
  if (u->user) {
    auth.User = *u->user;
    if (u->password) auth.Password = *u->password;
  }
  // "proxy.example" does not split for want of a port and becomes "proxy.example:1080". The second
  // split catches hosts that failed for another reason.
  if (!conn::SplitHostPort(u->host).ok()) u->host += ":1080";
  auto hp = conn::SplitHostPort(u->host);
  if (!hp.ok()) return Error("proxy: invalid Host " + u->host);
  if (!conn::DecimalPort(hp->port)) return Error("proxy: invalid port in " + u->host);
  if (u->scheme == "socks" || u->scheme == "socks5") {
    return std::shared_ptr<Dialer>(
        std::make_shared<SOCKS5>("tcp", u->host, std::move(forward), std::move(auth)));
  }
  return Error("proxy: unknown scheme: " + u->scheme);
}

std::shared_ptr<Dialer> FromEnvironment() {
  return FromEnvironment([](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  });
}

std::shared_ptr<Dialer> FromEnvironment(const Getenv& getenv) {
  return FromEnvironment(getenv, Direct());
}

std::shared_ptr<Dialer> FromEnvironment(const Getenv& getenv, std::shared_ptr<Dialer> direct) {
  for (const char* name : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy"}) {
    std::string value = getenv(name);
    if (value.empty()) continue;
    if (value.find("://") == std::string::npos) value = "socks://" + value;
    auto u = conn::URL::Parse(value);
    if (!u.ok()) continue;
    auto socks = FromURL(&*u, direct);
    // An unusable value is passed over silently, so a URL with an unknown scheme in ALL_PROXY
    // still lets all_proxy be tried.
    if (!socks.ok()) continue;
    std::string noProxy = getenv("NO_PROXY");
    if (noProxy.empty()) noProxy = getenv("no_proxy");
    if (noProxy.empty()) return *socks;
    // The direct dialer has two roles here: it reaches the proxy inside socks and serves the
    // excluded hosts itself.
    auto perHost = std::make_shared<PerHost>(*socks, direct);
    perHost->AddFromString(noProxy);
    return perHost;
  }
  return direct;
}

}  // namespace px::xnet::proxy
