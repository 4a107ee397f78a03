#pragma once
// The client of the Pelorix API. Every request is built the same way: base URL + "/v2" + path,
// fixed headers with a bearer token, JSON bodies compressed with gzip. Redirects are refused,
// requests are abandoned after 60 seconds, JSON answers are decoded, answers nobody asked for
// are reported as warnings, and requests and bytes sent are counted for the self-metrics.
//
//   auto api = px::api_client::NewClient(token);
//   px::api_client::Reply r = api->Events.Create(event);
//   if (!r.ok()) px::log::Warnf("creating event: %v", r.Err);
//
// A client is shared by several tasks; requests run independently.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/json_writer.h"
#include "api-client/records.h"
#include "base/error.h"
#include "xnet/http.h"

namespace px::api_client {

// Version of this client library, sent in the User-Agent header.
inline constexpr char kLibraryVersion[] = "v0.2.4";
// The API version path element.
inline constexpr char kApiVersion[] = "v2";
// The base URL until SetBaseURL replaces it.
inline constexpr char kDefaultBaseURL[] = "https://api.pelorix.com/api";

// Bound of a whole answer (header, framing, body) that nothing decodes or whose decoded value
// nobody keeps: check-in, events, the configuration report, variables, tags, profiles. Such
// answers are read up to it and dropped; a longer one fails the call.
inline constexpr std::size_t kSmallAnswerBytes = 64 * 1024;
// Bound of the configuration answer, and so of every option value in it: the values applied
// stay for the life of the process.
inline constexpr std::size_t kConfigAnswerBytes = 1 << 20;

// The process-wide base URL of every client, such as "https://api.pelorix.com/api". Set it
// before the first request.
void SetBaseURL(std::string url);
std::string BaseURL();

// The answer of an operation; its body has been read and dropped or decoded.
struct ApiResponse {
  int StatusCode = 0;
  std::string Status;  // as in "404 Not Found"
  std::vector<xnet::Header> Headers;
  // For an answer above 299, the first bytes of its body (the API's own account of what it
  // refused), at most kErrorBodyLimit of them, as they came; empty otherwise.
  std::string ErrorBody = {};
};

inline constexpr std::size_t kErrorBodyLimit = 1024;

// What an operation gives back: the answer when there was one and the failure when there was
// one. Both can be set: a 500 answer comes with its error. The failure's code tells its kind:
//   - kUnavailable: no answer (the request could not be sent, or no answer came back in full),
//     or an answer that may pass (AnswerCode): worth trying again later;
//   - kPermissionDenied, kNotFound, kInvalidArgument: the API refused the request (AnswerCode),
//     or redirected it (kInvalidArgument);
//   - kInternal: an answer that cannot be decoded, or a request that cannot be encoded.
struct Reply {
  std::optional<ApiResponse> Response;
  Error Err;

  bool ok() const { return Err.ok(); }
  ErrorCode code() const { return Err.code(); }
};

// The code of the failure that comes with an answer of this HTTP status (above 299):
// kUnavailable for 5xx and 429 (the API is busy or down for now), kPermissionDenied for 401 and
// 403, kNotFound for 404, kInvalidArgument for the rest.
ErrorCode AnswerCode(int statusCode);

// A Reply with a decoded answer.
struct MapReply : Reply {
  std::map<std::string, std::string> Value;
};

// Counts of the requests sent.
struct Stats {
  std::uint64_t Requests = 0;
  std::uint64_t BytesSent = 0;  // request body bytes, compressed when sent compressed
  // Bytes sent by endpoint key: the first path segment ("hosts", "events"), or "_".
  std::map<std::string, std::uint64_t> BytesByKey;

  bool operator==(const Stats&) const = default;
};

// Receives the client's warnings, one whole text each.
class Log {
 public:
  virtual ~Log() = default;
  virtual void Warn(const std::string& text) = 0;
};

// The process-wide logger as a Log: each warning becomes one WARN line.
std::shared_ptr<Log> ProcessLog();

class Client;

// Operations on the agent's own resources.
class AgentsService {
 public:
  explicit AgentsService(Client& c) : client_(c) {}
  // POST /hosts/{host}/agents/{agent}/checkin with the status.
  Reply CheckIn(std::uint64_t host, std::string_view agent, const AgentStatus& status);
  // GET /hosts/{host}/agents/{agent}/config: the option values the API holds for the agent.
  MapReply GetConfig(std::uint64_t host, std::string_view agent);
  // PUT /hosts/{host}/agents/{agent}/config/current?version=1 with the effective configuration.
  // Values of options named "secret-..." are sent as "secret".
  MapReply ReportConfig(std::uint64_t host, std::string_view agent, const ConfigData& config);
  // POST /hosts/{host}/agents/{agent}/profiles/{kind} with the bytes as a Base64 JSON text.
  Reply SendProfile(std::uint64_t host, std::string_view agent, std::string_view kind,
                    std::string_view bytes);

 private:
  Client& client_;
};

class EventsService {
 public:
  explicit EventsService(Client& c) : client_(c) {}
  // POST /events; an empty group is sent as "system".
  Reply Create(const Event& event);

 private:
  Client& client_;
};

class HostsService {
 public:
  explicit HostsService(Client& c) : client_(c) {}
  // PUT /hosts/{host} with the caller's record, such as {"Tags":["a","b"]}.
  Reply ModifyProperties(std::uint64_t host, const JsonBody& record);
  // PUT /hosts/{host}/variables with the variables by name.
  Reply ReportVariables(std::uint64_t host, const std::map<std::string, std::string>& variables);
  // PUT /hosts/{host}/tags with a TagsPayload.
  Reply ModifyTags(std::uint64_t host, std::optional<std::vector<Tag>> additions,
                   std::optional<std::vector<std::string>> removals);

 private:
  Client& client_;
};

class Client {
 public:
  // Use NewClient.
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sent with every request. Change only before the client is shared.
  std::map<std::string, std::string> Headers;

  AgentsService Agents{*this};
  EventsService Events{*this};
  HostsService Hosts{*this};

  // gzip level of request bodies: 0 to 9, or -1 for the compressor's default (6).
  void SetCompressionLevel(int level);
  // false: bodies are sent as JSON text followed by a line break.
  void SetGzip(bool on);
  // true: only GET and HEAD requests are sent; others succeed at once with "200 OK".
  void SetReadOnly(bool on);
  // Where warnings about unexpected answers go; none at first.
  void SetLog(std::shared_ptr<Log> log);
  // Time limit of one exchange, 60 seconds at first; the request is cancelled when it passes.
  void SetTimeout(std::chrono::nanoseconds timeout);
  // The HTTP transport; null (at first) means the process-wide one at the time of each request.
  void SetTransport(std::shared_ptr<xnet::Transport> transport);

  // Counts of this client's requests.
  Stats GetStats() const;

  // Decodes an answer body into the target; set for operations that expect an answer.
  using Decoder = std::function<Error(std::string_view body, bool lengthAnnounced)>;

  // One request: method, path (from "/"), query parameters, body (or none) and decoder (or
  // none). Every operation goes through here. An answer longer than maxAnswerBytes, all of it
  // counted, fails the call with an error ending in "answer larger than N bytes".
  Reply Do(std::string_view method, std::string_view path,
           const std::map<std::string, std::string>& query, const JsonBody* body,
           const Decoder* decode, std::size_t maxAnswerBytes = kSmallAnswerBytes);

 private:
  struct Settings {
    bool gzip = true;
    int level = -1;
    bool readOnly = false;
    std::shared_ptr<Log> log;
    std::chrono::nanoseconds timeout = std::chrono::seconds(60);
    std::shared_ptr<xnet::Transport> transport;
  };
  Settings settings() const;
  // The request with its URL, headers and encoded body; fails when the body cannot be encoded.
  Result<xnet::Request> newRequest(std::string_view method, std::string_view path,
                                   const std::map<std::string, std::string>& query,
                                   const JsonBody* body, const Settings& cfg,
                                   std::size_t maxAnswerBytes) const;
  void count(std::string_view path, std::uint64_t bodySize);

  mutable std::mutex settingsMu_;
  Settings settings_;  // guarded by settingsMu_

  mutable std::mutex statsMu_;
  std::uint64_t requests_ = 0;                       // guarded by statsMu_
  std::map<std::string, std::uint64_t> bytesByKey_;  // guarded by statsMu_
};

// Makes a client with the standard headers and the token, and adds it to the process-wide list
// that GetStats() sums over. Clients are never freed.
std::shared_ptr<Client> NewClient(std::string token);

// Counts summed over every client made by NewClient.
Stats GetStats();

}  // namespace px::api_client
