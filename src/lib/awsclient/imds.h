#pragma once
// The EC2 instance metadata service (IMDSv2): a session token from a PUT, then GETs that carry
// it. Plain HTTP, always dialed directly: through a proxy the answers (and role credentials)
// would be those of the proxy's host.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "awsclient/credentials.h"
#include "base/error.h"
#include "xnet/http.h"

namespace px::awsclient {

inline constexpr char kDefaultImdsEndpoint[] = "http://169.254.169.254";

struct ImdsOptions {
  std::string endpoint = kDefaultImdsEndpoint;  // scheme://host[:port], no path
  bool disabled = false;
  std::chrono::nanoseconds dialTimeout = std::chrono::seconds(3);
  std::chrono::nanoseconds requestTimeout = std::chrono::seconds(5);
  clock::Clock* clock = &clock::Real();  // times the token's life
};

// AWS_EC2_METADATA_SERVICE_ENDPOINT (address) and AWS_EC2_METADATA_DISABLED ("true", any case).
ImdsOptions ImdsOptionsFromEnv(const Getenv& env);

// Largest metadata answer read; every document of the service is far smaller.
inline constexpr std::size_t kMaxImdsAnswer = 64 * 1024;

class Imds {
 public:
  explicit Imds(ImdsOptions opts);
  // The body of GET /latest/<path>, such as "meta-data/placement/region". A stale token (401)
  // is replaced once. Errors name the path and the status, never the token.
  Result<std::string> Get(const std::string& path);
  // Whether a session token can be had: the service is there and answers.
  bool Available();
  bool Disabled() const { return opts_.disabled; }
  const std::string& Endpoint() const { return opts_.endpoint; }

 private:
  Result<std::string> token(bool fresh);
  Result<xnet::Response> roundTrip(xnet::Request req);

  ImdsOptions opts_;
  std::shared_ptr<xnet::Transport> transport_;
  Error transportErr_;
  std::mutex mu_;
  std::string token_;            // guarded by mu_
  clock::MonoTime tokenExpiry_;  // guarded by mu_
};

}  // namespace px::awsclient
