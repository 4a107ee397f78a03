#include "hoststat/options/config_fetch.h"

#include <algorithm>

#include "base/format.h"
#include "hoststat/common/fatal.h"
#include "hoststat/options/agent.h"
#include "hoststat/options/options.h"
#include "log/log.h"
#include "xnet/conn/url.h"

namespace px::options {

namespace {

constexpr std::size_t kApiTextLimit = 200;

// The API's text as one printable line: other bytes become spaces, runs of spaces one, at
// most kApiTextLimit characters; the token, should the API echo it, is masked.
std::string apiText(std::string body, const std::string& token) {
  if (token.size() >= 4) {
    for (std::size_t at; (at = body.find(token)) != std::string::npos;) {
      body.replace(at, token.size(), "<api-token>");
    }
  }
  std::string text;
  for (char ch : body) {
    const bool printable = ch >= 0x20 && ch < 0x7f;
    if (!printable || ch == ' ') {
      if (!text.empty() && text.back() != ' ') text.push_back(' ');
      continue;
    }
    text.push_back(ch);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > kApiTextLimit) text = text.substr(0, kApiTextLimit) + "...";
  return text;
}

}  // namespace

std::chrono::seconds RefusalBackoff(int refusals) {
  constexpr std::chrono::seconds kFirst(10), kLongest(20 * 60);
  std::chrono::seconds gap = kFirst;
  for (int i = 1; i < refusals && gap < kLongest; ++i) gap *= 2;
  return std::min(gap, kLongest);
}

bool RefusedByAPI(const api_client::Reply& r) {
  // Such codes come only with an answer, whose status tells the operator more.
  return r.Response &&
         (r.code() == ErrorCode::kPermissionDenied || r.code() == ErrorCode::kNotFound);
}

std::string FetchFailure(const api_client::Reply& r, const Options& o, const config::Config& c) {
  std::string line = "failed to get config from the API: " + r.Err.Text();
  if (!r.Response || r.Response->StatusCode <= 299) return line;

  const std::string said = apiText(r.Response->ErrorBody, o.apiToken);
  line += said.empty() ? "; the API gave no reason" : Sprintf("; the API says %q", said);
  const std::string url = Sprintf("%s/%s/hosts/%d/agents/%s/config", o.apiUri,
                                  api_client::kApiVersion, o.hostId, kAgentName);
  line += Sprintf("; host-id %d, GET %s", o.hostId, xnet::conn::RedactURLText(url));
  if (!RefusedByAPI(r)) return line;

  switch (r.Response->StatusCode) {
    case 401:
      line += ". The API refused the api-token";
      break;
    case 403:
      line += Sprintf(". The api-token may not act for host-id %d", o.hostId);
      break;
    default:
      line +=
          Sprintf(". The API knows no host-id %d at this address (or api-uri is wrong)", o.hostId);
  }
  line += Sprintf(
      ": check api-token (set %s) and host-id (set %s); for the package both are set "
      "in /etc/pelorix/px-hoststat.env",
      WhereSet(c, "api-token"), WhereSet(c, "host-id"));
  return line;
}

std::map<std::string, std::string> FetchConfig(
    const Options& o, const config::Config& c,
    const std::function<void(std::chrono::seconds)>& sleep) {
  api_client::MapReply r = o.client->Agents.GetConfig(o.hostId, kAgentName);
  if (!r.ok() && !RefusedByAPI(r)) common::Fatalln(7, FetchFailure(r, o, c));
  // Once refused, every failure waits its turn: a network that drops meanwhile does not make
  // the agent ask more often.
  for (int refusals = 1; !r.ok(); ++refusals) {
    const std::chrono::seconds gap = RefusalBackoff(refusals);
    log::Warnf("%s. Asking again in %v", FetchFailure(r, o, c), std::chrono::nanoseconds(gap));
    sleep(gap);
    r = o.client->Agents.GetConfig(o.hostId, kAgentName);
    if (r.ok()) log::Printf("configuration fetched from the API after %d refusals", refusals);
  }
  return r.Value;
}

}  // namespace px::options
