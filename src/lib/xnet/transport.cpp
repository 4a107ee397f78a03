/*
 * Performs HTTP requests, one connection for each: pick a route, dial, do the TLS handshakes,
 * write the request, read the answer and close. Make fixes the route and the TLS settings once;
 * RoundTrip then checks a request and hands it to run. Timers, the caller's handle and
 * CancelRequest all end in Exchange::Cancel, which keeps the first reason and then cancels ctx.
 * That stops a dial or closes the connection, so the blocked call fails, and RoundTrip swaps its
 * error for the stored reason.
 */
#include <cctype>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/format.h"
#include "log/log.h"
#include "xnet/conn/addr.h"
#include "xnet/conn/forwarding_conn.h"
#include "xnet/conn/timer.h"
#include "xnet/conn/url.h"
#include "xnet/dial.h"
#include "xnet/env_proxy.h"
#include "xnet/http.h"
#include "xnet/http1.h"
#include "xnet/proxy/proxy.h"
#include "xnet/tls.h"

namespace px::xnet {

using conn::URL;

namespace {

// The first header with this name in any case, null when there is none.
const Header* findHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    // Equal sizes let the loop below index both strings with one i.
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
      // the casts.
      same = std::tolower(static_cast<unsigned char>(h.name[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &h;
  }
  return nullptr;
}

}  // namespace

// An absent header and one with an empty value both give "". Of several headers with the same
// name, the first counts.
std::string Response::Get(std::string_view name) const {
  const Header* h = findHeader(headers, name);
  return h ? h->value : std::string();
}

namespace {

using Clock = std::chrono::steady_clock;

// One request in flight: its cancellation and the first reason it was cancelled for.
struct Exchange {
  conn::CancelHandle ctx;
  std::mutex mu;
  std::string reason;  // guarded by mu

  void Cancel(const std::string& why) {
    {
      std::lock_guard lock(mu);
      // The first reason wins: when the time limit fires and the handle is cancelled a moment
      // later, the caller still reads about the time limit.
      if (reason.empty()) reason = why;
    }
    // The reason must be stored before this call, since Outcome reads it as soon as ctx counts as
    // cancelled. mu is already released, so hooks that ctx runs don't hold it.
    ctx.Cancel();
  }
  // The error to report: the cancellation's reason when the request was cancelled.
  Error Outcome(Error e) {
    if (!ctx.Cancelled()) return e;
    std::lock_guard lock(mu);
    return Error(reason);
  }
};

// The time logged is that of the Cancel call, not of the request. RoundTrip supplies uri as path
// and query, so the log lines carry neither host nor headers.
void cancelLogged(Exchange& ex, const std::string& uri, const std::string& why) {
  log::Warnf("Cancelling request with uri %q", uri);
  auto start = Clock::now();
  ex.Cancel(why);
  log::Warnf("Request with uri %q successfully cancelled after %v", uri, Clock::now() - start);
}

// A connection shared between the layers above it and the cancellation, which closes it
// from another task.
class SharedConn final : public conn::ForwardingConn<std::shared_ptr<conn::Conn>> {
 public:
  using ForwardingConn::ForwardingConn;
};

// Any scheme not listed gets 80, so plain http relies on the last line.
std::string defaultPort(const std::string& scheme) {
  if (scheme == "https") return "443";
  if (scheme == "socks" || scheme == "socks5") return "1080";
  return "80";
}

// host:port of a URL, with the scheme's port when it names none.
std::string hostPort(const URL& u) {
  std::string port = u.Port();
  return conn::JoinHostPort(u.Hostname(), port.empty() ? defaultPort(u.scheme) : port);
}

// A missing password counts as empty: user "bob" alone is encoded as "bob:". Both callers first
// check that a user is set.
std::string basicAuth(const URL& proxyURL) {
  return "Basic " + Base64(proxyURL.user.value_or("") + ":" + proxyURL.password.value_or(""));
}

bool isToken(std::string_view s) { return !s.empty() && OnlyAlnumOr(s, "!#$%&'*+-.^_`|~"); }

// Rejects what would change the request's framing: a method that is not a token, header
// names that are not tokens, values with line breaks or NULs.
Error checkRequest(const Request& req) {
  if (!isToken(req.method)) return Error("invalid method " + Quote(req.method));
  for (const auto& h : req.headers) {
    if (!isToken(h.name)) return Error("invalid header field name " + Quote(h.name));
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it.
    if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      // Only the name is reported, because the value may hold a credential.
      return Error("invalid header field value for " + Quote(h.name));
    }
  }
  return Error();
}

// Keeps the first letter and lowers the rest, for error texts: "POST" becomes "Post", "GET /x"
// becomes "Get /x".
std::string opName(const std::string& method) {
  std::string s = method;
  for (std::size_t i = 1; i < s.size(); ++i) {
    s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  }
  return s;
}

// Make fills the fields before handing the object out; after that the methods assign only
// inflight_, so requests can run side by side with mu_ guarding just that map.
class transport final : public Transport {
 public:
  static Result<std::shared_ptr<Transport>> Make(const TransportOptions& o);
  Result<Response> RoundTrip(const Request& req) override;
  void CancelRequest(const Request& req) override;

 private:
  Result<Response> run(const std::shared_ptr<Exchange>& ex, const Request& req, const URL& u);
  Result<conn::ConnPtr> handshake(const std::shared_ptr<Exchange>& ex, conn::ConnPtr c,
                                  const std::string& name);
  // The default limits serve the proxy's answer to CONNECT; run passes the request's own limits
  // for the real answer.
  Result<Response> readAnswer(const std::shared_ptr<Exchange>& ex, conn::Conn& c, bool noBody,
                              std::size_t maxAnswerBytes = kMaxAnswerBytes,
                              std::size_t maxBody = kMaxBodyBytes);
  Error tunnel(const std::shared_ptr<Exchange>& ex, conn::Conn& c, const std::string& target,
               const URL& proxyURL);

  TransportOptions opts_;
  std::shared_ptr<TLSConfig> tls_;
  std::shared_ptr<conn::Dialer> timed_;   // reaches destinations and HTTP proxies
  std::shared_ptr<conn::Dialer> dialer_;  // reaches destinations: timed_, or through SOCKS5
  std::optional<URL> fixedProxy_;         // the HTTP proxy of every request
  std::optional<EnvProxyConfig> env_;     // HTTP proxies per request from the environment

  struct InFlight {
    std::shared_ptr<Exchange> ex;
    std::string uri;
  };
  std::mutex mu_;
  // Holds only requests that carry a cancel handle, from before run starts until it has returned.
  // The key is the handle's address.
  std::unordered_map<const conn::CancelHandle*, InFlight> inflight_;  // guarded by mu_
};

Result<std::shared_ptr<Transport>> transport::Make(const TransportOptions& o) {
  auto t = std::make_shared<transport>();
  t->opts_ = o;
  if (!t->opts_.getenv) {
    t->opts_.getenv = [](const std::string& name) {
      // std::string must not be built from null, so an unset variable reads as "", the same as an
      // empty one.
      const char* v = std::getenv(name.c_str());
      return std::string(v ? v : "");
    };
  }
  // The configuration is built even if only http URLs follow, so bad roots_pem fails here and not
  // at the first request.
  auto tls = NewTLSConfig({.skip_verify = o.skip_certs,
                           .builtin_roots = o.override_os_certs,
                           .roots_pem = o.roots_pem});
  if (!tls.ok()) return tls.error();
  t->tls_ = *tls;
  t->timed_ = std::make_shared<timeoutCapableDialer>(o.dial_timeout);
  t->dialer_ = t->timed_;

  if (o.proxy_uri.empty()) return std::shared_ptr<Transport>(t);
  if (o.proxy_uri == "auto") {
    auto d = proxy::FromEnvironment(t->opts_.getenv, t->timed_);
    // Getting timed_ itself back means the environment gave no dialer of its own; HTTP proxies are
    // then looked up for each request in run.
    if (d != t->timed_) {
      t->dialer_ = d;
    } else {
      t->env_ = EnvProxyConfig::FromEnvironment(t->opts_.getenv);
    }
    return std::shared_ptr<Transport>(t);
  }
  auto u = URL::Parse(o.proxy_uri);
  if (!u.ok()) return u.error();
  if (u->scheme == "http" || u->scheme == "https") {
    if (u->Hostname().empty()) {
      return Error("missing host in proxy URL " + Quote(u->Redacted()));
    }
    t->fixedProxy_ = *u;
  } else if (u->scheme == "socks" || u->scheme == "socks5") {
    auto d = proxy::FromURL(&*u, t->timed_);
    if (!d.ok()) return d.error();
    t->dialer_ = *d;
  } else {
    return Error("unknown scheme " + u->scheme);
  }
  return std::shared_ptr<Transport>(t);
}

Result<Response> transport::RoundTrip(const Request& req) {
  auto u = URL::Parse(req.url);
  std::string op = opName(req.method) + " " +
                   Quote(u.ok() ? u->Redacted() : conn::RedactURLText(req.url)) + ": ";
  if (!u.ok()) return Error(op + u.error().Text());
  if (u->scheme != "http" && u->scheme != "https") {
    return Error(op + "unsupported protocol scheme " + Quote(u->scheme));
  }
  // "https://:8443/api" names no host: dialing it would reach this machine, and the TLS
  // check would have no name to hold the certificate to.
  if (u->Hostname().empty()) return Error(op + "no Host in request URL");
  if (Error e = checkRequest(req); !e.ok()) return Error(op + e.Text());

  // Shared, because the callbacks below capture it and may still be running when this method
  // returns.
  auto ex = std::make_shared<Exchange>();
  std::string uri = u->RequestURI();
  if (req.cancel) {
    {
      std::lock_guard lock(mu_);
      inflight_[req.cancel.get()] = {ex, uri};
    }
    // Cancelling through the handle logs nothing; CancelRequest and the time limit go through
    // cancelLogged.
    req.cancel->OnCancel([ex] { ex->Cancel("request canceled"); });
  }
  conn::Timer limit;
  // A zero or negative timeout means no overall limit.
  if (req.timeout > std::chrono::nanoseconds(0)) {
    std::string why =
        "request canceled (time limit of " + FormatDuration(req.timeout) + " exceeded)";
    limit = conn::AfterFunc(req.timeout, [ex, uri, why] { cancelLogged(*ex, uri, why); });
  }
  // run reports failures by returning them, so the clean-up below happens on success and failure
  // alike.
  auto r = run(ex, req, *u);
  limit.Stop();
  if (req.cancel) {
    req.cancel->ClearOnCancel();
    std::lock_guard lock(mu_);
    inflight_.erase(req.cancel.get());
  }
  // Only failures go through Outcome: an answer read in full is returned even if a cancellation
  // comes in late.
  if (!r.ok()) return Error(op + ex->Outcome(r.error()).Text());
  return r;
}

void transport::CancelRequest(const Request& req) {
  InFlight f;
  {
    std::lock_guard lock(mu_);
    auto it = inflight_.find(req.cancel.get());
    if (!req.cancel || it == inflight_.end()) return;
    // The copy keeps the Exchange alive if RoundTrip erases the entry meanwhile, and lets the
    // cancellation run without holding mu_.
    f = it->second;
  }
  cancelLogged(*f.ex, f.uri, "request canceled");
}

Result<Response> transport::run(const std::shared_ptr<Exchange>& ex, const Request& req,
                                const URL& u) {
  std::optional<URL> httpProxy = fixedProxy_;
  std::shared_ptr<conn::Dialer> dialer = dialer_;
  // Make sets env_ only when it sets neither a fixed proxy nor a SOCKS dialer, so this choice
  // overrides nothing. An empty result leaves the request going direct.
  if (env_) {
    auto p = env_->ProxyFor(u);
    if (!p.ok()) return p.error();
    if (*p && ((*p)->scheme == "socks" || (*p)->scheme == "socks5")) {
      auto d = proxy::FromURL(&**p, timed_);
      if (!d.ok()) return d.error();
      dialer = *d;
    } else if (*p) {
      httpProxy = **p;
    }
  }
  const bool https = u.scheme == "https";

  // With an HTTP proxy the connection goes to the proxy, and the destination is named later, in
  // CONNECT or in the request line.
  auto dialed = httpProxy ? timed_->DialContext(&ex->ctx, "tcp", hostPort(*httpProxy))
                          : dialer->DialContext(&ex->ctx, "tcp", hostPort(u));
  if (!dialed.ok()) return Error((httpProxy ? "proxyconnect tcp: " : "") + dialed.error().Text());
  // Shared ownership: the cancellation hook keeps base reachable while c, which may be moved into
  // one or two TLS layers, owns only a wrapper around it.
  std::shared_ptr<conn::Conn> base = std::move(*dialed);
  // From here on cancelling closes the connection, which ends whatever call is blocked on it.
  ex->ctx.OnCancel([base] { (void)base->Close(); });
  // Clears the hook on every return path, so that the context doesn't go on holding the connection
  // after run ends.
  struct Unwatch {
    Exchange& ex;
    ~Unwatch() { ex.ctx.ClearOnCancel(); }
  } unwatch{*ex};
  conn::ConnPtr c = std::make_unique<SharedConn>(base);

  // The order matters: TLS with the proxy, CONNECT inside it, then TLS with the destination inside
  // the tunnel. Each handshake verifies its own host name.
  if (httpProxy && httpProxy->scheme == "https") {
    auto t = handshake(ex, std::move(c), httpProxy->Hostname());
    if (!t.ok()) return Error("proxyconnect tcp: " + t.error().Text());
    c = std::move(*t);
  }
  if (httpProxy && https) {
    if (Error e = tunnel(ex, *c, hostPort(u), *httpProxy); !e.ok()) return e;
  }
  if (https) {
    auto t = handshake(ex, std::move(c), u.Hostname());
    if (!t.ok()) return t.error();
    c = std::move(*t);
  }

  std::vector<Header> headers;
  if (!findHeader(req.headers, "Host")) headers.push_back({"Host", u.host});
  headers.insert(headers.end(), req.headers.begin(), req.headers.end());
  std::string target = u.RequestURI();
  if (httpProxy && !https) {
    // Through an HTTP proxy a plain request names its whole URL, without user information.
    target = u.scheme + "://" + u.host + target;
    // For https the credentials went out with CONNECT, so they are added here only for plain
    // requests. A Proxy-Authorization header from the caller takes precedence.
    if (httpProxy->user && !findHeader(headers, "Proxy-Authorization")) {
      headers.push_back({"Proxy-Authorization", basicAuth(*httpProxy)});
    }
  }
  if (Error e = WriteRequest(*c, req.method, target, headers, req.body); !e.ok()) return e;
  // A max_body_bytes of 0 selects the default limit, while max_answer_bytes is passed on as it is.
  auto r = readAnswer(ex, *c, req.method == "HEAD", req.max_answer_bytes,
                      req.max_body_bytes ? req.max_body_bytes : kMaxBodyBytes);
  (void)c->Close();
  return r;
}

Result<conn::ConnPtr> transport::handshake(const std::shared_ptr<Exchange>& ex, conn::ConnPtr c,
                                           const std::string& name) {
  // Each handshake gets the full limit, so an https URL through an https proxy may use it twice.
  // On expiry the hook set in run closes the connection under the blocked Client call.
  conn::Timer t =
      conn::AfterFunc(opts_.tls_handshake_timeout, [ex] { ex->Cancel("TLS handshake timeout"); });
  return tls_->Client(std::move(c), name);
}

Result<Response> transport::readAnswer(const std::shared_ptr<Exchange>& ex, conn::Conn& c,
                                       bool noBody, std::size_t maxAnswerBytes,
                                       std::size_t maxBody) {
  conn::Timer t = conn::AfterFunc(opts_.response_header_timeout,
                                  [ex] { ex->Cancel("timeout awaiting response headers"); });
  // ReadResponse is handed the means to stop the timer itself, so the header limit need not cover
  // the reading of the body.
  return ReadResponse(
      c, noBody, [&t] { t.Stop(); }, maxAnswerBytes, maxBody);
}

Error transport::tunnel(const std::shared_ptr<Exchange>& ex, conn::Conn& c,
                        const std::string& target, const URL& proxyURL) {
  std::vector<Header> headers = {{"Host", target}};
  if (proxyURL.user) headers.push_back({"Proxy-Authorization", basicAuth(proxyURL)});
  if (Error e = WriteRequest(c, "CONNECT", target, headers, ""); !e.ok()) {
    return Error("proxyconnect tcp: " + e.Text());
  }
  // No body is read, since whatever follows the header already belongs to the tunnel.
  auto r = readAnswer(ex, c, true);
  if (!r.ok()) return Error("proxyconnect tcp: " + r.error().Text());
  // Only 200 opens the tunnel; any other status, 407 or even 204, ends the request with the
  // proxy's status text.
  if (r->status_code != 200) return Error("proxy refused CONNECT: " + r->status);
  return Error();
}

}  // namespace

Result<std::shared_ptr<Transport>> NewTransport(const TransportOptions& opts) {
  return transport::Make(opts);
}

}  // namespace px::xnet
