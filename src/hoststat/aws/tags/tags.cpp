/*
 * Copies an EC2 instance's tags to the host's record through the API client, checking on ticks no
 * more often than the given interval. Each due tick reads the tags, drops those with unaccepted
 * characters, and shapes the rest by mode: a payload of additions for "merge", a plain list of
 * key=value strings for anything else. That choice of variant alternative then decides which API
 * call carries the set and how it is compared and logged. A set is sent only when it is non-empty
 * and differs from the one last sent.
 */
#include "hoststat/aws/tags/tags.h"

#include <cstdio>

#include "awsclient/imds.h"
#include "log/log.h"

namespace px::aws::tags {

namespace {

// Failed reads in a row that end the task; one success starts the count again.
constexpr int kMaxFailures = 3;

bool tagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == ':' || c == '_' || c == '#' || c == '-';
}

// An empty word is refused, so a tag with an empty key or an empty value is not accepted.
bool tagWord(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!tagChar(c)) return false;
  }
  return true;
}

// Counts tags in either form; a payload without Additions counts as 0.
std::size_t size(const TagSet& s) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, api_client::TagsPayload>) {
          return v.Additions ? v.Additions->size() : 0;
        } else {
          return v.size();
        }
      },
      s);
}

std::string describe(const TagSet& s) {
  std::string out = "[";
  if (const auto* p = std::get_if<api_client::TagsPayload>(&s)) {
    if (p->Additions) {
      for (std::size_t i = 0; i < p->Additions->size(); i++) {
        out += (i ? " " : "") + (*p->Additions)[i].Key + "=" + (*p->Additions)[i].Value;
      }
    }
  } else {
    const auto& l = std::get<std::vector<std::string>>(s);
    for (std::size_t i = 0; i < l.size(); i++) out += (i ? " " : "") + l[i];
  }
  return out + "]";
}

// The payload form changes individual tags, while the list form writes the host's whole "Tags"
// property. The body writer holds the list by reference, so it may run only while the set is
// alive.
api_client::Reply send(api_client::Client& api, std::uint64_t host, const TagSet& set) {
  if (const auto* p = std::get_if<api_client::TagsPayload>(&set)) {
    return api.Hosts.ModifyTags(host, p->Additions, p->Removals);
  }
  const auto& list = std::get<std::vector<std::string>>(set);
  api_client::JsonBody record = [&list](api_client::JsonWriter& w) {
    w.BeginObject();
    w.Key("Tags");
    w.BeginArray();
    for (const std::string& t : list) w.String(t);
    w.EndArray();
    w.EndObject();
  };
  return api.Hosts.ModifyProperties(host, record);
}

// Err is tested before the status code. A reply without an error and without a Response is logged
// as an update.
void logOutcome(const api_client::Reply& r, const TagSet& set) {
  if (!r.ok()) {
    log::Warnln("can't update cloud tags:", r.Err);
  } else if (r.Response && r.Response->StatusCode != 200) {
    log::Warnln("can't update cloud tags: http status code", r.Response->StatusCode);
  } else {
    log::Println("updated tags with value:", describe(set));
  }
}

}  // namespace

// Splits at the first '=' only. In "a=b=c" the value is "b=c", which fails because '=' is not an
// accepted character; "team=" fails on its empty value.
bool AcceptedTag(const std::string& tag) {
  std::size_t eq = tag.find('=');
  if (eq == std::string::npos) return tagWord(tag);
  return tagWord(std::string_view(tag).substr(0, eq)) &&
         tagWord(std::string_view(tag).substr(eq + 1));
}

TagSet parseAWSTags(const std::vector<awsclient::TagDescription>& tags, const std::string& mode) {
  const bool merge = mode == "merge";
  api_client::TagsPayload payload;
  // Engaged even when every tag is skipped, so a merge result has an empty list of additions, not
  // an absent one.
  payload.Additions.emplace();
  std::vector<std::string> list;
  int skipped = 0;
  for (const awsclient::TagDescription& t : tags) {
    std::string tag = t.Key + "=" + t.Value;
    if (!AcceptedTag(tag)) {
      log::Warnf("tag %s skipped", tag);
      skipped++;
      continue;
    }
    if (merge) {
      payload.Additions->push_back({t.Key, t.Value});
    } else {
      list.push_back(std::move(tag));
    }
  }
  if (skipped > 0) log::Printf("total tag(s) skipped:%d", skipped);
  if (merge) return payload;
  return list;
}

// Order matters: the same tags in another order compare as different. Removals are not compared;
// parseAWSTags leaves them unset.
bool equalTagPayload(const TagSet& a, const TagSet& b) {
  if (a.index() != b.index()) return false;
  if (const auto* pa = std::get_if<api_client::TagsPayload>(&a)) {
    const auto& pb = std::get<api_client::TagsPayload>(b);
    std::size_t na = pa->Additions ? pa->Additions->size() : 0;
    std::size_t nb = pb.Additions ? pb.Additions->size() : 0;
    if (na != nb) return false;
    for (std::size_t i = 0; i < na; i++) {
      if ((*pa->Additions)[i].Key != (*pb.Additions)[i].Key ||
          (*pa->Additions)[i].Value != (*pb.Additions)[i].Value) {
        return false;
      }
    }
    return true;
  }
  return std::get<std::vector<std::string>>(a) == std::get<std::vector<std::string>>(b);
}

TagsDeps DefaultTagsDeps() {
  TagsDeps d;
  d.getIdentity = [] { return GetInstanceIdentity(); };
  d.openEc2 = [](const std::string& region) -> std::shared_ptr<awsclient::EC2API> {
    awsclient::Getenv env = awsclient::ProcessEnv();
    auto imds = std::make_shared<awsclient::Imds>(awsclient::ImdsOptionsFromEnv(env));
    awsclient::ClientOptions o;
    o.env = env;
    o.credentials = std::make_shared<awsclient::CredentialChain>(env, imds);
    return std::make_shared<awsclient::Client>(region, o);
  };
  d.printLine = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  return d;
}

void MonitorEC2Tags(std::uint64_t host, chan::Chan<polytick::Tick>& ticks, api_client::Client& api,
                    const std::string& mode, std::chrono::nanoseconds interval,
                    const TagsDeps& deps) {
  auto identity = deps.getIdentity();
  if (!identity.ok()) {
    log::Printf("EC2 GetInstanceIdentity failed: %s", identity.error().Text());
    return;
  }
  auto ec2 = deps.openEc2(identity->Region);
  const std::vector<std::string> instance = {identity->InstanceID};
  const auto step = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(interval).count());
  // The first read waits a full interval from start-up, not the first tick. Intervals are cut to
  // whole seconds, so 1500 ms gives a step of 1 and 900 ms a step of 0.
  ts::Ts nextFetch = ts::Now(*deps.clock) + step;
  int failures = 0;
  std::optional<TagSet> last;

  while (auto tick = ticks.Recv()) {
    const auto t = static_cast<ts::Ts>(
        std::chrono::floor<std::chrono::seconds>(tick->time_since_epoch()).count());
    if (t < nextFetch) continue;
    auto described = ec2->DescribeTags("resource-id", instance);
    // Counted from this tick and set before the error check, so a failed read also waits out the
    // interval: at t = 100 with a step of 60, the next is due at 160.
    nextFetch = t + step;
    if (!described.ok()) {
      deps.printLine(described.error().Text());
      if (++failures >= kMaxFailures) {
        log::Warnf("Maximum error reattempts reached[%v]. Exiting.", failures);
        return;
      }
      continue;
    }
    failures = 0;
    TagSet set = parseAWSTags(*described, mode);
    // An empty set is neither sent nor remembered, so `last` keeps the set before it.
    if (size(set) > 0 && !(last && equalTagPayload(set, *last))) {
      logOutcome(send(api, host, set), set);
      last = std::move(set);  // remembered whatever the outcome: resent only when tags change
    }
    // Reached only after a successful read; failed ones are retried on later ticks up to the
    // limit.
    if (mode == "mirror" && step == 0) return;  // no interval in mirror mode: one synchronisation
  }
}

}  // namespace px::aws::tags
