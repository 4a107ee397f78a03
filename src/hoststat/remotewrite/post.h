#pragma once
// One remote-write request: the compressed body POSTed to the receiver with the headers the
// protocol names, through the agent's HTTP transport (its proxy, TLS roots and time-outs), and
// the answer sorted into what the sender does next.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "xnet/http.h"

namespace px::remotewrite {

struct Endpoint {
  std::string url;
  // The Authorization header's value; none when empty. A secret: never logged.
  std::string authorization;
  std::string userAgent;
  // Null: the process-wide transport at the time of each request.
  std::shared_ptr<xnet::Transport> transport;
};

enum class Outcome {
  kDelivered,  // a 2xx answer
  kRetry,      // no answer, 5xx or 429: the body is sent again later
  kRefused,    // any other answer: sending it again would be refused again
};

struct PostResult {
  Outcome outcome = Outcome::kRetry;
  int status = 0;      // the answer's status code; 0 without an answer
  std::string reason;  // for the log and the check-in: the status and what the receiver said
  // The wait the receiver asked for (Retry-After), when it asked.
  std::optional<std::chrono::seconds> retryAfter;
};

// The Authorization value for a bearer token or a user name and password (Basic); empty when
// none is given.
std::string Authorization(const std::string& bearerToken, const std::string& username,
                          const std::string& password);

// Sends one body, abandoning it after `timeout`.
PostResult Post(const Endpoint& e, const std::string& body, std::chrono::nanoseconds timeout);

// How a transport answer or failure is sorted; `now` reads an HTTP-date Retry-After.
PostResult Classify(const Result<xnet::Response>& answer,
                    std::chrono::system_clock::time_point now);

// The wait a Retry-After value asks for: whole seconds, or an HTTP-date (IMF-fixdate) after
// `now`; nullopt when it is neither. A date in the past asks for no wait.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

}  // namespace px::remotewrite
