#pragma once
// The agent's HTTP transport: one process-wide transport, set up once by NetSetup from the
// proxy-uri, override-os-certs and skip-certs options, carries every API and AWS request.
// Every connection is opened by our own dialers (timed direct dial, SOCKS5, HTTP proxy
// tunnel), TLS verifies the server's name against the OS roots or the built-in root set.
// Each request opens its own connection and closes it once the answer is read.
//
//   px::xnet::Request req;
//   req.method = "POST";
//   req.url = "https://api.example.test/api/v2/events";
//   req.headers = {{"Content-Type", "application/json"}};
//   req.body = json;
//   req.timeout = std::chrono::seconds(60);
//   px::Result<px::xnet::Response> r = px::xnet::DefaultTransport()->RoundTrip(req);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xnet/cancel.h"

namespace px::xnet {

// Default bound of a whole answer: a 64 MiB body and room for its header and framing.
inline constexpr std::size_t kMaxAnswerBytes = (64 << 20) + (1 << 20);

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  // Absolute "http://" or "https://" URL; its path and query are sent as they stand.
  std::string url = {};
  // Sent in this order. Host and Content-Length are added by the transport when absent.
  std::vector<Header> headers = {};
  std::string body = {};
  // Time limit of the whole exchange, from dialing to the last byte of the answer; 0 means
  // none. When it passes the transport abandons the request through CancelRequest.
  std::chrono::nanoseconds timeout{0};
  // Optional: abandons the request from another thread (Cancel() on it).
  std::shared_ptr<CancelHandle> cancel = {};
  // Most bytes of the answer read from the connection: status line, header, chunk framing and
  // extensions, trailers and body together. A longer answer fails the request with "answer
  // larger than N bytes" as soon as the limit is passed, so no answer costs more memory.
  std::size_t max_answer_bytes = kMaxAnswerBytes;
  // Largest answer body, checked as it arrives (an announced length above it fails at once):
  // the call's own, tighter bound on what it will decode; 0 means kMaxBodyBytes (http1.h).
  std::size_t max_body_bytes = 0;
};

struct Response {
  int status_code = 0;
  std::string status;  // code and reason, as in "200 OK"
  std::vector<Header> headers;
  std::string body;  // the whole body, already read
  // The length the answer announced (Content-Length), -1 when it announced none.
  std::int64_t content_length = -1;

  // Value of the first header with this name (any case), empty when absent.
  std::string Get(std::string_view name) const;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one request and reads the whole answer. Redirects are never followed: a 3xx answer
  // comes back as a response like any other. Failures (dial, proxy, TLS, time-outs,
  // cancellation, malformed answers) are errors whose text starts with the method and the
  // quoted URL; no credential appears in them.
  virtual Result<Response> RoundTrip(const Request& req) = 0;
  // Abandons `req` if it is in flight (matched by its cancel handle, so the request must carry
  // one), logging "Cancelling request with uri %q" and, once done, "Request with uri %q
  // successfully cancelled after %v". Used by the time limit; callable from any thread.
  virtual void CancelRequest(const Request& req) = 0;
};

// Settings of one transport. NetSetup builds the process-wide one from the first three;
// tests build their own with the rest.
struct TransportOptions {
  // "" no proxy; "auto" proxies from the environment; else an http, https, socks or socks5 URL.
  std::string proxy_uri = {};
  bool override_os_certs = false;  // verify against the built-in roots, not the OS's
  bool skip_certs = false;         // accept any server certificate and host name
  // When not empty, the only trusted roots (PEM), in place of the OS's or the built-in ones.
  std::string roots_pem = {};
  std::chrono::nanoseconds dial_timeout = std::chrono::seconds(30);
  std::chrono::nanoseconds tls_handshake_timeout = std::chrono::seconds(15);
  std::chrono::nanoseconds response_header_timeout = std::chrono::seconds(30);
  // Environment for "auto" (SOCKS_SERVER, HTTPS_PROXY, NO_PROXY ...); the process's when empty.
  std::function<std::string(const std::string&)> getenv = {};
};

Result<std::shared_ptr<Transport>> NewTransport(const TransportOptions& opts);

// Builds the process-wide transport and installs it, then the process-wide default client
// with its 60-second time limit. Called once at start-up, before any HTTPS request. Errors:
// a bad proxy URI ("unknown scheme ftp", URL parse errors, SOCKS URL errors).
Error NetSetup(const std::string& proxyUri, bool overrideOsCerts, bool skipCerts);

// The process-wide transport: before NetSetup, a direct one with the OS roots.
std::shared_ptr<Transport> DefaultTransport();

// A transport with a default time limit, for callers that want a client object.
class Client {
 public:
  // `transport` null: the process-wide transport at the time of each call.
  explicit Client(std::shared_ptr<Transport> transport = nullptr,
                  std::chrono::nanoseconds timeout = std::chrono::nanoseconds(0))
      : transport_(std::move(transport)), timeout_(timeout) {}
  // Like RoundTrip; the client's time limit applies when the request has none (or a longer one).
  Result<Response> Do(Request req) const;
  std::chrono::nanoseconds Timeout() const { return timeout_; }

 private:
  std::shared_ptr<Transport> transport_;
  std::chrono::nanoseconds timeout_;
};

// The process-wide default client: the process-wide transport; after NetSetup a 60-second
// time limit. The AWS client takes it.
Client DefaultClient();

}  // namespace px::xnet
