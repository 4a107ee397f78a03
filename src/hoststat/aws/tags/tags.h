#pragma once
// EC2 tag synchronisation: the instance's tags copied into the host's record at the API,
// at an interval, and only when they changed. "merge" adds or updates them among the host's
// tags; "mirror" makes the host's tag list exactly the instance's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api-client/client.h"
#include "awsclient/client.h"
#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/ts/ts.h"
#include "hoststat/aws/identity.h"

namespace px::aws::tags {

// What is sent: a TagsPayload in merge mode, the list of "key=value" texts in mirror mode.
using TagSet = std::variant<api_client::TagsPayload, std::vector<std::string>>;

// Whether "key=value" may be sent: key and value each one or more ASCII letters, digits or
// . : _ # -.
bool AcceptedTag(const std::string& tag);

// The accepted tags in the order given (logging each one skipped and their number).
TagSet parseAWSTags(const std::vector<awsclient::TagDescription>& tags, const std::string& mode);

// Same kind, same length, pairwise equal in order (removals are not compared).
bool equalTagPayload(const TagSet& a, const TagSet& b);

struct TagsDeps {
  std::function<Result<IdentityDocument>()> getIdentity;
  std::function<std::shared_ptr<awsclient::EC2API>(const std::string& region)> openEc2;
  clock::Clock* clock = &clock::Real();  // its wall time paces the fetches
  // Where a failed DescribeTags is reported: one line on standard output.
  std::function<void(const std::string&)> printLine;
};
TagsDeps DefaultTagsDeps();

// Runs until `ticks` is closed, three fetches in a row failed, or (mirror mode with a zero
// interval) the first successful fetch was handled.
void MonitorEC2Tags(std::uint64_t host, chan::Chan<polytick::Tick>& ticks, api_client::Client& api,
                    const std::string& mode, std::chrono::nanoseconds interval,
                    const TagsDeps& deps = DefaultTagsDeps());

}  // namespace px::aws::tags
