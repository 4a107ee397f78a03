/*
 * Turns four typed AWS calls into signed HTTP POSTs and turns the answers back into typed values.
 * A call method builds its parameters as a form or a JSON body, describes the request in a Call
 * and hands it to send. There the endpoint is resolved once, while credentials, time stamp and
 * signature are made anew for each attempt, until an answer with status 200 arrives or the failure
 * is final. The 200 body then goes to the reader for that call. Region and endpoint lookup take
 * their settings through the environment function passed in.
 */
#include "awsclient/client.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "awsclient/imds.h"
#include "awsclient/sigv4.h"
#include "base/format.h"
#include "platform/file.h"
#include "xnet/conn/url.h"

namespace px::awsclient {

namespace {

constexpr char kUserAgent[] = "px-hoststat-awsclient/1";
constexpr char kQueryContentType[] = "application/x-www-form-urlencoded; charset=utf-8";
constexpr char kJsonContentType[] = "application/x-amz-json-1.1";
// Answers larger than this are refused while they arrive: the largest real ones (a page of
// 500 metrics, 1,440 datapoints, an instance's tags, 10 parameters of up to 8 KiB) stay well
// below it, and an answer costs the agent a few times its size at most.
constexpr std::size_t kMaxAnswerBytes = 1u << 20;

// Replaces every occurrence of a secret in `text` by "xxxxx".
std::string redact(std::string text, const Credentials& c) {
  for (const std::string* secret : {&c.SecretAccessKey, &c.SessionToken}) {
    // An empty secret, such as the session token of long-term keys, would match at position 0 for
    // ever and keep the loop below from ending. Very short ones would also garble ordinary text.
    if (secret->size() < 4) continue;
    for (std::size_t at; (at = text.find(*secret)) != std::string::npos;) {
      text.replace(at, secret->size(), "xxxxx");
    }
  }
  return text;
}

// Error codes that mean "too many requests" or a passing fault on the service's side.
bool retryableCode(const std::string& code) {
  static const char* const kCodes[] = {"Throttling",
                                       "ThrottlingException",
                                       "ThrottledException",
                                       "RequestThrottledException",
                                       "TooManyRequestsException",
                                       "ProvisionedThroughputExceededException",
                                       "TransactionInProgressException",
                                       "RequestLimitExceeded",
                                       "BandwidthLimitExceeded",
                                       "LimitExceededException",
                                       "RequestThrottled",
                                       "SlowDown",
                                       "PriorRequestNotComplete",
                                       "EC2ThrottledException",
                                       "RequestTimeout",
                                       "RequestTimeoutException",
                                       "InternalError",
                                       "InternalFailure",
                                       "ServiceUnavailable"};
  // The match is exact and case-sensitive. An empty code matches nothing, so an error body that
  // could not be read leaves the decision to the status.
  for (const char* c : kCodes) {
    if (code == c) return true;
  }
  return false;
}

// The status alone is not enough: throttling can arrive as a 400 whose code says "Throttling",
// while a 503 with a plain text body has no code at all.
bool retryable(int status, const std::string& code) {
  return status >= 500 || status == 429 || retryableCode(code);
}

// Kept apart from the retryable codes because waiting does not help here: send fetches new
// credentials instead.
bool expired(const std::string& code) {
  return code == "ExpiredToken" || code == "ExpiredTokenException" || code == "RequestExpired";
}

// The file's text; empty when it is no regular file, cannot be read or holds more than 1 MiB.
std::string readSmallFile(const std::string& path) {
  return platform::ReadFileText(path, 1u << 20).text;
}

}  // namespace

// Filled by position in the call methods, so the order of the fields matters. `json` comes last
// with a default, which lets the form-encoded calls leave it out.
struct Client::Call {
  std::string op;       // "ListMetrics"
  std::string service;  // signing name and endpoint label: "monitoring"
  // Not derivable from `service`: CloudWatch signs as "monitoring" but is overridden through
  // AWS_ENDPOINT_URL_CLOUDWATCH.
  std::string envSuffix;
  std::string contentType;
  std::string target;  // X-Amz-Target, JSON protocol only
  std::string body;
  // Selects how send reads an error answer; the request itself is shaped by `contentType`,
  // `target` and `body`.
  bool json = false;
};

std::string ServiceEndpoint(const Getenv& env, const std::string& service,
                            const std::string& envSuffix, const std::string& region) {
  // An override that is set but empty counts as unset and falls through to the next source.
  std::string url = env("AWS_ENDPOINT_URL_" + envSuffix);
  if (url.empty()) url = env("AWS_ENDPOINT_URL");
  if (url.empty()) {
    url = "https://" + service + "." + region + ".amazonaws.com";
    if (region.starts_with("cn-")) url += ".cn";
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool ValidRegion(const std::string& region) {
  // The region becomes part of a host name. Refusing '.', '/' and the like keeps a value such as
  // "evil.example.com/" from changing where signed requests go.
  if (region.empty() || region.size() > 64) return false;
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Returns the first source that has a non-empty value, as it was found. Its form is checked later,
// by send.
Result<std::string> DiscoverRegion(const Getenv& env, Imds* imds) {
  for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    std::string r = env(name);
    if (!r.empty()) return r;
  }
  std::string path = SharedConfigPath(env);
  // With an error code passed in, a path that cannot be examined reads as absent instead of
  // throwing.
  std::error_code ec;
  if (!path.empty() && std::filesystem::exists(path, ec)) {
    // A malformed file gives no region; the metadata service may still have one.
    auto file = ParseProfileFile(readSmallFile(path), ProfileFileKind::Config);
    if (file.ok()) {
      auto it = file->profiles.find(ProfileName(env));
      // A profile that is absent or has an empty region falls through to the metadata service.
      if (it != file->profiles.end() && !it->second["region"].empty()) return it->second["region"];
    }
  }
  // Without a usable metadata client the search ends here, with no network request made.
  if (imds == nullptr || imds->Disabled()) {
    return Error("no AWS region: set AWS_REGION or a region in the shared config file");
  }
  auto r = imds->Get("meta-data/placement/region");
  if (!r.ok() || r->empty()) {
    // An empty answer is a failure too, but has no cause to quote, so the text in brackets appears
    // only when the request itself failed.
    return Error(
        "no AWS region: not in AWS_REGION, AWS_DEFAULT_REGION or the shared config "
        "file, and the EC2 metadata service gave none" +
        (r.ok() ? std::string() : " (" + r.error().Text() + ")"));
  }
  return *r;
}

// Both keys and values are encoded, so a '&' or '=' inside a value cannot start a new pair: a
// Namespace of "AWS/EC2" is sent as Namespace=AWS%2FEC2.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += UriEncode(k) + "=" + UriEncode(v);
  }
  return out;
}

// Fills in an unset environment or jitter function, since calling an empty std::function throws
// and send calls both unchecked.
Client::Client(std::string region, ClientOptions opts)
    : region_(std::move(region)), opts_(std::move(opts)) {
  if (!opts_.env) opts_.env = ProcessEnv();
  if (!opts_.jitter) {
    // The generator and its lock are held by shared pointers because std::function needs a
    // copyable target and a mutex is not copyable. Copies of the function thus share one
    // generator, and the lock keeps simultaneous draws from corrupting its state.
    auto rng = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto mu = std::make_shared<std::mutex>();
    opts_.jitter = [rng, mu] {
      std::lock_guard<std::mutex> l(*mu);
      return std::uniform_real_distribution<double>(0.0, 1.0)(*rng);
    };
  }
}

// A missing provider becomes an error here, which is why send may use the provider's Invalidate
// without a null check of its own.
Result<Credentials> Client::GetCredentials() {
  if (!opts_.credentials) return Error("no credentials provider");
  return opts_.credentials->Retrieve();
}

std::chrono::nanoseconds RetryBackoff(const ClientOptions& o, int retry, double draw) {
  using std::chrono::nanoseconds;
  nanoseconds cap = o.maxBackoff;
  nanoseconds window = o.backoffBase;
  // Doubling stops as soon as the cap is reached, so a large retry number cannot overflow. With 1
  // s and a cap of 20 s the windows run 1, 2, 4, 8, 16, 32, and the last is cut to 20 s below.
  for (int i = 1; i < retry && window < cap; i++) window *= 2;
  window = std::min(window, cap);
  // A draw from a caller's own jitter function is held to the range, so the wait is neither
  // negative nor longer than the window.
  draw = std::clamp(draw, 0.0, 1.0);
  return nanoseconds(static_cast<nanoseconds::rep>(static_cast<double>(window.count()) * draw));
}

Result<std::string> Client::send(const Call& call) {
  // Region and endpoint faults return before the loop: another attempt would meet the same
  // settings.
  if (!ValidRegion(region_)) return Error(call.op + ": invalid AWS region " + Quote(region_));
  std::string endpoint = ServiceEndpoint(opts_.env, call.service, call.envSuffix, region_);
  auto url = xnet::conn::URL::Parse(endpoint);
  if (!url.ok() || (url->scheme != "https" && url->scheme != "http") || url->host.empty()) {
    return Error(call.op + ": invalid endpoint " + Quote(xnet::conn::RedactURLText(endpoint)));
  }
  // The same path goes into the URL and into the signature. If they differed, the service would
  // compute another signature and refuse the request.
  std::string path = url->path.empty() ? "/" : url->path;
  // Limits the call to one credential refresh, so a service that keeps answering "expired" cannot
  // hold it in the loop.
  bool refreshed = false;
  for (int attempt = 1;; attempt++) {
    // Asked for on each attempt, so that the one after Invalidate signs with what the provider
    // then returns. A provider error ends the call at once.
    auto creds = GetCredentials();
    if (!creds.ok()) return Error(call.op + ": " + creds.error().Text());

    xnet::Request req;
    req.method = "POST";
    req.url = url->scheme + "://" + url->host + path;
    req.body = call.body;
    req.timeout = opts_.timeout;
    req.cancel = std::make_shared<xnet::CancelHandle>();
    req.max_body_bytes = kMaxAnswerBytes;
    // Read on each attempt because the signature carries the time, and earlier attempts and waits
    // may have taken many seconds.
    long long now =
        std::chrono::duration_cast<std::chrono::seconds>(opts_.clock->Now().time_since_epoch())
            .count();
    SignInput in;
    in.method = req.method;
    in.target = path;
    in.body = req.body;
    in.region = region_;
    in.service = call.service;
    in.amzDate = AmzDate(now);
    in.headers = {
        {"Content-Type", call.contentType}, {"Host", url->host}, {"X-Amz-Date", in.amzDate}};
    if (!call.target.empty()) in.headers.push_back({"X-Amz-Target", call.target});
    // Temporary credentials come with a token, which has to be in the list before SignV4 runs to
    // be covered by the signature.
    if (!creds->SessionToken.empty()) {
      in.headers.push_back({"X-Amz-Security-Token", creds->SessionToken});
    }
    // Copying the signed list keeps the sent headers identical to the signed ones. Authorization
    // and User-Agent are added afterwards and stay outside the signature.
    for (const SignHeader& h : in.headers) req.headers.push_back({h.name, h.value});
    req.headers.push_back({"Authorization", SignV4(in, *creds).authorization});
    req.headers.push_back({"User-Agent", kUserAgent});

    auto transport = opts_.transport ? opts_.transport : xnet::DefaultTransport();
    auto r = transport->RoundTrip(req);
    std::string failure;  // the error to report when no attempt is left
    bool again = false;
    if (!r.ok()) {
      // No answer at all (refused, reset, timed out, cut short, larger than allowed): the
      // next attempt may well get through.
      failure = call.op + ": " + r.error().Text();
      again = true;
    } else if (r->status_code == 200) {
      return std::move(r->body);
    } else {
      std::optional<ServiceError> se =
          call.json ? ReadJsonError(r->body, r->Get("X-Amzn-ErrorType")) : ReadXmlError(r->body);
      std::string code = se ? se->Code : "";
      // Goes round again without a wait. A second "expired" answer drops to the code below and,
      // unless its status is retryable, is reported.
      if (expired(code) && !refreshed) {
        refreshed = true;
        opts_.credentials->Invalidate();
        continue;
      }
      failure = call.op + ": ";
      failure += se ? se->Code + ": " + se->Message.substr(0, 512) : "unexpected answer";
      failure += " (status " + r->status + ")";
      again = retryable(r->status_code, code);
    }
    // A service may echo the token or key in its message, so the text is redacted with the
    // credentials of this very attempt.
    if (!again || attempt >= opts_.maxAttempts) return Error(redact(failure, *creds));
    // The number of the failed attempt is also the number of the coming retry: after attempt 1 the
    // window is backoffBase, after attempt 2 twice that.
    opts_.clock->SleepFor(RetryBackoff(opts_, attempt, opts_.jitter()));
  }
}

Result<ListMetricsPage> Client::ListMetrics(const std::string& ns,
                                            const std::vector<Dimension>& dimensions,
                                            const std::string& nextToken) {
  std::vector<std::pair<std::string, std::string>> p = {
      {"Action", "ListMetrics"}, {"Version", "2010-08-01"}, {"Namespace", ns}};
  for (std::size_t i = 0; i < dimensions.size(); i++) {
    // List members are numbered from 1 in the query protocol, hence i + 1.
    std::string n = "Dimensions.member." + std::to_string(i + 1);
    p.emplace_back(n + ".Name", dimensions[i].Name);
    p.emplace_back(n + ".Value", dimensions[i].Value);
  }
  // Left out for the first page; later pages pass the token from the page before.
  if (!nextToken.empty()) p.emplace_back("NextToken", nextToken);
  auto body = send({"ListMetrics", "monitoring", "CLOUDWATCH", kQueryContentType, "", FormBody(p)});
  if (!body.ok()) return body.error();
  return ReadListMetrics(*body);
}

Result<std::vector<Datapoint>> Client::GetMetricStatistics(const StatisticsRequest& req) {
  std::vector<std::pair<std::string, std::string>> p = {{"Action", "GetMetricStatistics"},
                                                        {"Version", "2010-08-01"},
                                                        {"Namespace", req.Namespace},
                                                        {"MetricName", req.MetricName}};
  for (std::size_t i = 0; i < req.Dimensions.size(); i++) {
    std::string n = "Dimensions.member." + std::to_string(i + 1);
    p.emplace_back(n + ".Name", req.Dimensions[i].Name);
    p.emplace_back(n + ".Value", req.Dimensions[i].Value);
  }
  // Times go out as UTC text such as 2015-08-30T12:26:00Z, whose colons FormBody turns into %3A.
  p.emplace_back("StartTime", FormatIsoTime(req.StartTime));
  p.emplace_back("EndTime", FormatIsoTime(req.EndTime));
  p.emplace_back("Period", std::to_string(req.PeriodSeconds));
  for (std::size_t i = 0; i < req.Statistics.size(); i++) {
    p.emplace_back("Statistics.member." + std::to_string(i + 1), req.Statistics[i]);
  }
  auto body =
      send({"GetMetricStatistics", "monitoring", "CLOUDWATCH", kQueryContentType, "", FormBody(p)});
  if (!body.ok()) return body.error();
  return ReadGetMetricStatistics(*body);
}

Result<std::vector<TagDescription>> Client::DescribeTags(const std::string& filterName,
                                                         const std::vector<std::string>& values) {
  std::vector<std::pair<std::string, std::string>> p = {
      {"Action", "DescribeTags"}, {"Version", "2016-11-15"}, {"Filter.1.Name", filterName}};
  for (std::size_t i = 0; i < values.size(); i++) {
    // EC2 numbers list entries without the "member" part that CloudWatch uses. The values belong
    // to the single filter, so two ids become Filter.1.Value.1 and Filter.1.Value.2.
    p.emplace_back("Filter.1.Value." + std::to_string(i + 1), values[i]);
  }
  auto body = send({"DescribeTags", "ec2", "EC2", kQueryContentType, "", FormBody(p)});
  if (!body.ok()) return body.error();
  return ReadDescribeTags(*body);
}

Result<SsmParametersPage> Client::GetParametersByPath(const std::string& path, bool withDecryption,
                                                      const std::string& nextToken) {
  nlohmann::json body = {{"Path", path}, {"WithDecryption", withDecryption}};
  if (!nextToken.empty()) body["NextToken"] = nextToken;
  // The body does not name the operation, so the target header has to. The final `true` makes send
  // read errors as JSON.
  Call c{"GetParametersByPath",           "ssm",       "SSM", kJsonContentType,
         "AmazonSSM.GetParametersByPath", body.dump(), true};
  auto answer = send(c);
  if (!answer.ok()) return answer.error();
  return ReadGetParametersByPath(*answer);
}

}  // namespace px::awsclient
