/*
 * Builds and sends one remote-write request and decides what its answer means. Post fills in the
 * protocol headers, runs the request through a client on the endpoint's transport and passes the
 * result to Classify. Classify maps the status to an outcome, adds a short excerpt of the answer
 * to the reason and, for answers worth retrying, has ParseRetryAfter read the requested wait.
 * Nothing here retries or sleeps; that is left to the caller.
 */
#include "hoststat/remotewrite/post.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/base64.h"
#include "base/format.h"

namespace px::remotewrite {

namespace {

// What the receiver said, at most this much of it, shown in the log and the check-in.
constexpr std::size_t kReasonBodyBytes = 200;
// Bound of an answer: receivers answer with a short text, if anything.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// The start of an answer body on one line: bytes outside printable ASCII become '.'.
std::string excerpt(std::string_view body) {
  std::string out(body.substr(0, kReasonBodyBytes));
  for (char& c : out) {
    // Holds whether char is signed or not: bytes from 0x80 up are either negative, so below 32, or
    // above 126.
    if (c < 32 || c > 126) c = '.';
  }
  while (!out.empty() && out.back() == '.') out.pop_back();  // the usual trailing line break
  return out;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts a leap day last in its
  // year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::string Authorization(const std::string& bearerToken, const std::string& username,
                          const std::string& password) {
  // A token wins over a user name and password when both are set.
  if (!bearerToken.empty()) return "Bearer " + bearerToken;
  if (!username.empty() || !password.empty()) return "Basic " + Base64(username + ":" + password);
  return "";
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view v,
                                                    std::chrono::system_clock::time_point now) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  if (v.find_first_not_of("0123456789") == std::string_view::npos) {
    // Also keeps stoll from throwing on a number too long for it.
    if (v.size() > 9) return std::chrono::seconds(999999999);  // far beyond any cap
    return std::chrono::seconds(std::stoll(std::string(v)));
  }
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The format has a fixed width, so the date and time fill positions 5 to 24. The weekday before
  // them is not compared with the date.
  if (v.size() != 29 || v.substr(25) != " GMT") return std::nullopt;
  const std::string s(v);
  char month[4] = {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0, used = 0;
  // %n stores the characters consumed and is not counted in the result, hence six. Requiring 20 of
  // them means the scan reached exactly the \" GMT\" suffix, with no short field or stray text.
  if (std::sscanf(s.c_str() + 5, "%2d %3c %4d %2d:%2d:%2d%n", &day, month, &year, &hh, &mm, &ss,
                  &used) != 6 ||
      used != 20) {
    return std::nullopt;
  }
  unsigned m = 0;
  while (m < 12 && std::strcmp(kMonths[m], month) != 0) ++m;
  // m is 12 when no month name matched. Second 60 is let through for leap seconds.
  if (m == 12 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  const std::int64_t at =
      daysFromCivil(year, m + 1, static_cast<unsigned>(day)) * 86400 + hh * 3600 + mm * 60 + ss;
  const std::int64_t nowS =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::chrono::seconds(at > nowS ? at - nowS : 0);
}

PostResult Classify(const Result<xnet::Response>& answer,
                    std::chrono::system_clock::time_point now) {
  PostResult r;
  // No answer came at all, so status keeps its 0 and the transport's error text is the whole
  // reason.
  if (!answer.ok()) {
    r.outcome = Outcome::kRetry;
    r.reason = answer.error().Text();
    return r;
  }
  const xnet::Response& resp = *answer;
  r.status = resp.status_code;
  if (resp.status_code >= 200 && resp.status_code <= 299) {
    r.outcome = Outcome::kDelivered;
    return r;
  }
  r.reason = "HTTP " + resp.status;
  if (const std::string said = excerpt(resp.body); !said.empty()) r.reason += ": " + said;
  // Server errors and 429 may pass with time. What is left, redirects included, counts as refused.
  if (resp.status_code >= 500 || resp.status_code == 429) {
    r.outcome = Outcome::kRetry;
    r.retryAfter = ParseRetryAfter(resp.Get("Retry-After"), now);
  } else {
    r.outcome = Outcome::kRefused;
  }
  return r;
}

PostResult Post(const Endpoint& e, const std::string& body, std::chrono::nanoseconds timeout) {
  xnet::Request req;
  req.method = "POST";
  req.url = e.url;
  req.headers = {
      {"Content-Type", "application/x-protobuf"},
      {"Content-Encoding", "snappy"},
      {"X-Prometheus-Remote-Write-Version", "0.1.0"},
      {"User-Agent", e.userAgent},
  };
  if (!e.authorization.empty()) req.headers.push_back({"Authorization", e.authorization});
  // Copied, so the caller still has the body for another try.
  req.body = body;
  req.timeout = timeout;
  req.cancel = std::make_shared<xnet::CancelHandle>();
  req.max_answer_bytes = kMaxAnswerBytes;
  xnet::Client http(e.transport, timeout);
  return Classify(http.Do(std::move(req)), std::chrono::system_clock::now());
}

}  // namespace px::remotewrite
