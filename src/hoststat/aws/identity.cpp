/*
 * Fetches the identity document, then makes up for a missing region with a second request and
 * insists on an instance ID. The instance profile is fetched last and only logged.
 */
#include "hoststat/aws/identity.h"

#include "log/log.h"

namespace px::aws {

Result<IdentityDocument> GetInstanceIdentity(awsclient::Imds& imds) {
  if (!imds.Available()) return Error(kNotOnEc2);
  auto body = imds.Get("dynamic/instance-identity/document");
  if (!body.ok()) return body.error();
  auto doc = ParseIdentityDocument(*body);
  if (!doc.ok()) return doc.error();
  log::Println("EC2 identity:", FormatIdentity(*doc));
  if (doc->Region.empty()) {
    auto region = imds.Get("meta-data/placement/region");
    if (!region.ok()) {
      log::Println("EC2 GetRegion failed:", region.error());
      return region.error();
    }
    // An empty answer still returns the document, with Region blank and the instance ID unchecked,
    // whereas a failed request above is an error.
    if (region->empty()) {
      log::Println("EC2 GetRegion failed:", "empty region");
      return doc;
    }
    doc->Region = *region;
  }
  if (doc->InstanceID.empty()) {
    log::Println("EC2 blank InstanceID");
    return Error("EC2 blank InstanceID");
  }
  // Failure to fetch or parse the profile is ignored, so it cannot cost the caller the identity.
  if (auto info = imds.Get("meta-data/iam/info"); info.ok()) {
    if (auto parsed = ParseIAMInfo(*info); parsed.ok())
      log::Printf("EC2 IAMinfo: %s", FormatIAMInfo(*parsed));
  }
  return doc;
}

Result<IdentityDocument> GetInstanceIdentity() {
  awsclient::Imds imds(awsclient::ImdsOptionsFromEnv(awsclient::ProcessEnv()));
  return GetInstanceIdentity(imds);
}

}  // namespace px::aws
