/*
 * Reads EC2 instance metadata over HTTP, fetching a session token by PUT and sending it with each
 * GET. Get asks token() for the cached or a new token, and both send their requests through
 * roundTrip, which sets the time and size limits. The token and its expiry are shared between
 * threads under a mutex; the GET itself runs outside it.
 */
#include "awsclient/imds.h"

#include <algorithm>

namespace px::awsclient {

namespace {

constexpr int kTokenTtlSeconds = 21600;

bool isTrue(std::string v) {
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v == "true";
}

}  // namespace

ImdsOptions ImdsOptionsFromEnv(const Getenv& env) {
  ImdsOptions o;
  std::string endpoint = env("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  if (!endpoint.empty()) o.endpoint = endpoint;
  o.disabled = isTrue(env("AWS_EC2_METADATA_DISABLED"));
  return o;
}

Imds::Imds(ImdsOptions opts) : opts_(std::move(opts)) {
  if (opts_.disabled) return;
  xnet::TransportOptions t;
  t.proxy_uri = "";  // never a proxy, whatever the agent's settings or the environment say
  t.dial_timeout = opts_.dialTimeout;
  t.tls_handshake_timeout = opts_.dialTimeout;
  t.response_header_timeout = opts_.requestTimeout;
  auto made = xnet::NewTransport(t);
  if (made.ok()) {
    transport_ = *made;
  } else {
    // Kept because a constructor returns no result; roundTrip hands it to each caller.
    transportErr_ = made.error();
  }
}

Result<xnet::Response> Imds::roundTrip(xnet::Request req) {
  if (opts_.disabled) return Error("EC2 metadata service disabled by AWS_EC2_METADATA_DISABLED");
  if (!transport_) return transportErr_;
  req.timeout = opts_.requestTimeout;
  req.cancel = std::make_shared<xnet::CancelHandle>();
  req.max_body_bytes = kMaxImdsAnswer;  // refused as it arrives
  return transport_->RoundTrip(req);
}

Result<std::string> Imds::token(bool fresh) {
  // Held across the PUT, so callers arriving meanwhile wait and can then reuse the new token.
  std::lock_guard<std::mutex> l(mu_);
  auto now = opts_.clock->Monotonic();
  if (!fresh && !token_.empty() && now < tokenExpiry_) return token_;
  xnet::Request req;
  req.method = "PUT";
  req.url = opts_.endpoint + "/latest/api/token";
  req.headers = {{"X-aws-ec2-metadata-token-ttl-seconds", std::to_string(kTokenTtlSeconds)}};
  auto r = roundTrip(req);
  if (!r.ok()) return r.error();
  if (r->status_code != 200) {
    return Error("EC2 metadata token request failed with status " + r->status);
  }
  if (r->body.empty() || r->body.size() > 4096) return Error("EC2 metadata token malformed");
  token_ = r->body;
  // Counted from before the PUT and a minute short: 21600 - 60 = 21540 seconds, so the cached
  // token is dropped before the service expires it.
  tokenExpiry_ = now + std::chrono::seconds(kTokenTtlSeconds - 60);
  return token_;
}

bool Imds::Available() { return token(false).ok(); }

Result<std::string> Imds::Get(const std::string& path) {
  // The first pass may use the cached token, the second forces a new one; a second 401 ends in the
  // status error below.
  for (int attempt = 0; attempt < 2; attempt++) {
    auto tok = token(attempt > 0);
    if (!tok.ok()) return tok.error();
    xnet::Request req;
    req.url = opts_.endpoint + "/latest/" + path;
    req.headers = {{"X-aws-ec2-metadata-token", *tok}};
    auto r = roundTrip(req);
    if (!r.ok()) return r.error();
    if (r->status_code == 401 && attempt == 0) continue;  // stale token: a new one, once
    if (r->status_code != 200) {
      return Error("EC2 metadata " + path + ": status " + r->status);
    }
    return std::move(r->body);
  }
  return Error("EC2 metadata " + path + ": token refused");
}

}  // namespace px::awsclient
