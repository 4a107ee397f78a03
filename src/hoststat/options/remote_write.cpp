// The remote-write options: where the agent's points go beside the aggregator, how often, and
// with which credentials.

#include "base/format.h"
#include "hoststat/options/options.h"
#include "xnet/conn/url.h"

namespace px::options {

using namespace std::chrono_literals;

namespace {

constexpr nanoseconds kMinInterval = 1s;
constexpr nanoseconds kMaxInterval = 5min;

Error invalid(const std::string& name, const std::string& shown, const std::string& why) {
  return Error(ErrorCode::kInvalidArgument,
               "invalid value " + Quote(shown) + " for flag -" + name + ": " + why);
}

// A header value cannot hold control characters: a line break would end the header early.
Error headerSafe(const std::string& name, const std::string& secret) {
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const auto ch = static_cast<unsigned char>(secret[i]);
    if (ch >= 0x20 && ch != 0x7f) continue;
    return Error(ErrorCode::kInvalidArgument,
                 Sprintf("%s holds the control character 0x%02x at character %d of %d; no "
                         "request can carry it. The value itself is not shown",
                         name, static_cast<unsigned>(ch), i + 1, secret.size()));
  }
  return Error();
}

}  // namespace

void DeclareRemoteWrite(config::Config& c, Options& o) {
  c.StringVar(&o.remoteWriteUrl, "remote-write-url", "",
              "Also send the points to this Prometheus remote-write receiver, e.g. "
              "http://127.0.0.1:8428/api/v1/write; empty for none");
  c.DurationVar(&o.remoteWriteInterval, "remote-write-interval", 5s,
                "How often the points gathered are sent to --remote-write-url (1s to 5m)");
  c.StringVar(&o.remoteWriteBearerToken, "remote-write-bearer-token", "",
              "Bearer token for --remote-write-url");
  c.StringVar(&o.remoteWriteUsername, "remote-write-username", "",
              "User name for basic authentication at --remote-write-url");
  c.StringVar(&o.remoteWritePassword, "remote-write-password", "",
              "Password for basic authentication at --remote-write-url");
  c.Int64RangeVar(&o.remoteWriteMaxBuffer, "remote-write-max-buffer", 8192, 1, 4 << 20,
                  "Max. size (in KiB) of the requests kept while --remote-write-url does not take "
                  "them; the oldest are dropped beyond it");
  c.AddSensitive({"remote-write-bearer-token", "remote-write-password"});
}

Error CheckRemoteWriteOptions(const Options& o) {
  if (o.remoteWriteUrl.empty()) return Error();
  const std::string shown = xnet::conn::RedactURLText(o.remoteWriteUrl);
  auto url = xnet::conn::URL::Parse(o.remoteWriteUrl);
  // A host and port without a scheme is the usual slip: named as such, not as a parse error.
  const bool httpText =
      o.remoteWriteUrl.starts_with("http://") || o.remoteWriteUrl.starts_with("https://");
  if (!url.ok() && httpText) return invalid("remote-write-url", shown, url.error().Text());
  if (!url.ok() || (url->scheme != "http" && url->scheme != "https")) {
    return invalid("remote-write-url", shown, "must be an http:// or https:// URL");
  }
  if (url->Hostname().empty()) return invalid("remote-write-url", shown, "names no host");
  if (o.remoteWriteInterval < kMinInterval || o.remoteWriteInterval > kMaxInterval) {
    return invalid(
        "remote-write-interval", FormatDuration(o.remoteWriteInterval),
        "must be between " + FormatDuration(kMinInterval) + " and " + FormatDuration(kMaxInterval));
  }
  const bool basic = !o.remoteWriteUsername.empty() || !o.remoteWritePassword.empty();
  if (!o.remoteWriteBearerToken.empty() && basic) {
    return Error(ErrorCode::kInvalidArgument,
                 "remote-write-bearer-token and remote-write-username/-password both set: give "
                 "one way to authenticate");
  }
  if (Error e = headerSafe("remote-write-bearer-token", o.remoteWriteBearerToken); !e.ok()) {
    return e;
  }
  if (o.remoteWriteUsername.find(':') != std::string::npos) {
    return Error(ErrorCode::kInvalidArgument,
                 "remote-write-username holds a ':', which basic authentication cannot carry");
  }
  return Error();
}

}  // namespace px::options
