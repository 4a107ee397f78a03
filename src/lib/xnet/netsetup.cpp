/*
 * Sets up the process-wide transport and the time-outs that go with it. NetSetup replaces the
 * direct dialer, builds a transport and publishes it under mu; Client::Do falls back to that
 * transport when the client holds none of its own.
 */
#include <mutex>

#include "xnet/dial.h"
#include "xnet/http.h"
#include "xnet/proxy/proxy.h"

namespace px::xnet {

namespace {

constexpr std::chrono::seconds kDialTimeout{30};
constexpr std::chrono::seconds kClientTimeout{60};

std::mutex mu;
std::shared_ptr<Transport> current;  // guarded by mu
bool setUp = false;                  // guarded by mu

}  // namespace

Error NetSetup(const std::string& proxyUri, bool overrideOsCerts, bool skipCerts) {
  proxy::SetDirect(std::make_shared<timeoutCapableDialer>(kDialTimeout));
  TransportOptions o;
  o.proxy_uri = proxyUri;
  o.override_os_certs = overrideOsCerts;
  o.skip_certs = skipCerts;
  o.dial_timeout = kDialTimeout;
  auto t = NewTransport(o);
  // On failure current and setUp keep their earlier values, but the direct dialer has already been
  // replaced.
  if (!t.ok()) return t.error();
  std::lock_guard lock(mu);
  current = *t;
  setUp = true;
  return Error();
}

std::shared_ptr<Transport> DefaultTransport() {
  std::lock_guard lock(mu);
  if (!current) current = *NewTransport({});
  return current;
}

// The client holds no transport, so each Do looks up the current one, even one installed after the
// client was made. Before a successful NetSetup it sets no time-out.
Client DefaultClient() {
  bool done;
  {
    std::lock_guard lock(mu);
    done = setUp;
  }
  return Client(nullptr, done ? kClientTimeout : std::chrono::nanoseconds(0));
}

Result<Response> Client::Do(Request req) const {
  // The client's time-out is a ceiling: with 60 s, a request asking for 0 or 90 s gets 60 s, and
  // one asking for 10 s keeps it.
  if (timeout_ > std::chrono::nanoseconds(0) &&
      (req.timeout == std::chrono::nanoseconds(0) || req.timeout > timeout_)) {
    req.timeout = timeout_;
  }
  auto t = transport_ ? transport_ : DefaultTransport();
  return t->RoundTrip(req);
}

}  // namespace px::xnet
