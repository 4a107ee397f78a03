/*
 * Carries each API operation through one path: Client::Do copies the settings, has newRequest
 * build the URL, headers and body, sends the request, counts it and turns the outcome into a
 * Reply. Setters and counters use separate mutexes, and neither is held during the exchange, so
 * several tasks can call Do at once. The base URL and the list of clients are process-wide, each
 * behind its own mutex. A client made by NewClient stays in that list, which is what the summing
 * GetStats walks.
 */
#include "api-client/client.h"

#include <cctype>

#include "api-client/body.h"
#include "api-client/query.h"
#include "base/format.h"
#include "log/log.h"
#include "xnet/conn/url.h"

namespace px::api_client {
namespace {

std::mutex baseURLMu;
std::string baseURL = kDefaultBaseURL;  // guarded by baseURLMu

std::mutex clientsMu;
std::vector<std::shared_ptr<Client>> clients;  // guarded by clientsMu

// The key traffic is counted under: the path's first segment, or "_".
std::string endpointKey(std::string_view path) {
  // "/hosts/12/variables" gives "hosts" and "/events" gives "events"; "" and "//x" both give "_",
  // the second because its first segment is empty.
  if (path.empty() || path[0] != '/') return "_";
  std::string_view rest = path.substr(1);
  std::string_view segment = rest.substr(0, rest.find('/'));
  return segment.empty() ? "_" : std::string(segment);
}

// At most the first 50 bytes, every byte outside 32..126 shown as ".".
std::string payloadExcerpt(std::string_view body) {
  std::string out(body.substr(0, 50));
  for (char& c : out) {
    // Where char is signed, bytes from 128 up are negative and caught by the first test; where it
    // is unsigned, the second catches them.
    if (c < 32 || c > 126) c = '.';
  }
  return out;
}

bool isRedirect(const xnet::Response& r) {
  switch (r.status_code) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      // Without a Location there is nowhere to go, so Do reports such an answer by its status code
      // instead.
      return !r.Get("Location").empty();
    default:
      return false;
  }
}

// "POST" -> "Post", the operation name error texts start with.
std::string opName(std::string_view method) {
  std::string s(method);
  for (std::size_t i = 1; i < s.size(); ++i) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  }
  return s;
}

}  // namespace

ErrorCode AnswerCode(int statusCode) {
  if (statusCode >= 500 || statusCode == 429) return ErrorCode::kUnavailable;
  if (statusCode == 401 || statusCode == 403) return ErrorCode::kPermissionDenied;
  if (statusCode == 404) return ErrorCode::kNotFound;
  return ErrorCode::kInvalidArgument;
}

// ---- process-wide values ----

void SetBaseURL(std::string url) {
  std::lock_guard lock(baseURLMu);
  baseURL = std::move(url);
}

std::string BaseURL() {
  std::lock_guard lock(baseURLMu);
  return baseURL;
}

std::shared_ptr<Log> ProcessLog() {
  struct ProcessWide : Log {
    // The text is passed as an argument, not as the format, so a percent sign in a payload is not
    // read as a directive.
    void Warn(const std::string& text) override { px::log::Warnf("%s", text); }
  };
  static auto log = std::make_shared<ProcessWide>();
  return log;
}

std::shared_ptr<Client> NewClient(std::string token) {
  auto c = std::make_shared<Client>();
  c->Headers = {
      {"Accept", "application/json"},
      {"Authorization", "Bearer " + token},
      {"Cache-Control", "no-cache, no-store"},
      {"Pragma", "no-cache"},
      {"User-Agent", Sprintf("pelorix-api-client/%s", kLibraryVersion)},
  };
  std::lock_guard lock(clientsMu);
  clients.push_back(c);
  return c;
}

Stats GetStats() {
  Stats total;
  // Takes each client's statsMu_ while holding clientsMu. Code that holds a statsMu_ must
  // therefore not wait for clientsMu, or the two could deadlock.
  std::lock_guard lock(clientsMu);
  for (const auto& c : clients) {
    Stats s = c->GetStats();
    total.Requests += s.Requests;
    total.BytesSent += s.BytesSent;
    for (const auto& [key, n] : s.BytesByKey) total.BytesByKey[key] += n;
  }
  return total;
}

// ---- one client ----

void Client::SetCompressionLevel(int level) {
  std::lock_guard lock(settingsMu_);
  settings_.level = level;
}

void Client::SetGzip(bool on) {
  std::lock_guard lock(settingsMu_);
  settings_.gzip = on;
}

void Client::SetReadOnly(bool on) {
  std::lock_guard lock(settingsMu_);
  settings_.readOnly = on;
}

void Client::SetLog(std::shared_ptr<Log> log) {
  std::lock_guard lock(settingsMu_);
  settings_.log = std::move(log);
}

void Client::SetTimeout(std::chrono::nanoseconds timeout) {
  std::lock_guard lock(settingsMu_);
  settings_.timeout = timeout;
}

void Client::SetTransport(std::shared_ptr<xnet::Transport> transport) {
  std::lock_guard lock(settingsMu_);
  settings_.transport = std::move(transport);
}

Client::Settings Client::settings() const {
  std::lock_guard lock(settingsMu_);
  return settings_;
}

Stats Client::GetStats() const {
  std::lock_guard lock(statsMu_);
  Stats s;
  s.Requests = requests_;
  s.BytesByKey = bytesByKey_;
  // The total is derived from the per-key counts, under the same lock, so the two agree in every
  // snapshot.
  for (const auto& [key, n] : bytesByKey_) s.BytesSent += n;
  return s;
}

void Client::count(std::string_view path, std::uint64_t bodySize) {
  std::lock_guard lock(statsMu_);
  ++requests_;
  // A request without a body adds no entry, not even one with zero bytes.
  if (bodySize > 0) bytesByKey_[endpointKey(path)] += bodySize;
}

Result<xnet::Request> Client::newRequest(std::string_view method, std::string_view path,
                                         const std::map<std::string, std::string>& query,
                                         const JsonBody* body, const Settings& cfg,
                                         std::size_t maxAnswerBytes) const {
  xnet::Request req;
  req.method = std::string(method);
  req.max_answer_bytes = maxAnswerBytes;
  req.url = Sprintf("%s/%s%s%s", BaseURL(), kApiVersion, path, EncodeQuery(query));
  // The time limit cancels the request through this handle.
  req.cancel = std::make_shared<xnet::CancelHandle>();
  // Headers is read without a lock, so changing the map while requests run would be a data race.
  for (const auto& [name, value] : Headers) req.headers.push_back({name, value});
  req.headers.push_back({"Content-Type", "application/json"});
  if (body) {
    Result<std::string> bytes = EncodeBody(*body, cfg.gzip, cfg.level);
    if (!bytes.ok()) return bytes.error();
    req.body = std::move(*bytes);
    if (cfg.gzip) req.headers.push_back({"Content-Encoding", "gzip"});
  }
  return req;
}

Reply Client::Do(std::string_view method, std::string_view path,
                 const std::map<std::string, std::string>& query, const JsonBody* body,
                 const Decoder* decode, std::size_t maxAnswerBytes) {
  // One copy serves the whole call: a setter called meanwhile affects later calls only.
  const Settings cfg = settings();
  Reply reply;

  // Returns before the body is encoded or anything is counted, so a suppressed write leaves the
  // statistics unchanged.
  if (cfg.readOnly && method != "GET" && method != "HEAD") {
    reply.Response = ApiResponse{200, "200 OK", {}};
    return reply;
  }

  Result<xnet::Request> req = newRequest(method, path, query, body, cfg, maxAnswerBytes);
  if (!req.ok()) {
    // The same request would fail the same way again.
    reply.Err = Error(ErrorCode::kInternal, req.error().Text());
    return reply;
  }
  // Both values are taken now because the request is moved into the HTTP client below, while
  // counting and error texts still need them.
  const std::string url = req->url;
  const std::uint64_t bodySize = req->body.size();

  xnet::Client http(cfg.transport, cfg.timeout);
  Result<xnet::Response> answer = http.Do(std::move(*req));
  // Comes before the checks on the answer, so a request that timed out or was refused is counted
  // too. One that could not be encoded returned earlier and is not.
  count(path, bodySize);

  if (!answer.ok()) {
    // Whatever went wrong on the way, no answer came back: the call may pass later.
    reply.Err = Error(ErrorCode::kUnavailable, answer.error().Text());
    return reply;
  }
  xnet::Response& resp = *answer;
  if (resp.status_code == 0) {
    // A transport that hands back no status line has given no answer at all.
    reply.Err = Error(ErrorCode::kUnavailable, "HTTP nil response");
    return reply;
  }
  // Must be decided before the next statement moves the headers away, since it looks for Location.
  const bool redirected = isRedirect(resp);
  reply.Response = ApiResponse{resp.status_code, resp.status, std::move(resp.headers)};
  if (redirected) {
    // The URL as shown everywhere else: a password in api-uri must not reach the log.
    reply.Err =
        Errorf(ErrorCode::kInvalidArgument, "%s %q: api-client does not follow HTTP redirects",
               opName(method), xnet::conn::RedactURLText(url));
  } else if (resp.status_code > 299) {
    reply.Err = Errorf(AnswerCode(resp.status_code), "HTTP Status Code: %s [sending %d bytes]",
                       resp.status, bodySize);
    reply.Response->ErrorBody = resp.body.substr(0, kErrorBodyLimit);
  }

  bool decoded = false;
  // Error answers are decoded as well, so a 500 with a JSON body can yield both a value and an
  // error. Only a length of exactly 0 skips the decoder; an unannounced length still reaches it.
  if (decode && !redirected && resp.content_length != 0 && method != "HEAD") {
    decoded = true;
    Error err = (*decode)(resp.body, resp.content_length > 0);
    // An error already set from the status wins over a decoding error.
    if (!err.ok() && reply.ok()) reply.Err = Error(ErrorCode::kInternal, err.Text());
  }

  if (reply.ok() && !decoded && cfg.log && !resp.body.empty()) {
    cfg.log->Warn(Sprintf("%s %s unexpected payload[%d] %q", method, path, resp.body.size(),
                          payloadExcerpt(resp.body)));
  }
  return reply;
}

}  // namespace px::api_client
