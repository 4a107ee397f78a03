#pragma once
// The EC2 instance the agent runs on, as the metadata service describes it.

#include <string>
#include <vector>

#include "awsclient/credentials.h"
#include "awsclient/imds.h"
#include "base/error.h"

namespace px::aws {

// The instance identity document.
struct IdentityDocument {
  std::string AccountID;
  std::string Architecture;
  std::string AvailabilityZone;
  std::vector<std::string> BillingProducts;
  std::vector<std::string> DevpayProductCodes;
  std::vector<std::string> MarketplaceProductCodes;
  std::string ImageID;
  std::string InstanceID;
  std::string InstanceType;
  std::string KernelID;
  std::string PendingTime;
  std::string PrivateIP;
  std::string RamdiskID;
  std::string Region;
  std::string Version;
};

// The instance profile of the instance (iam/info).
struct IAMInfo {
  std::string Code;
  std::string LastUpdated;
  std::string InstanceProfileArn;
  std::string InstanceProfileID;
};

inline constexpr char kNotOnEc2[] =
    "EC2 metadata not available or agent not running within an EC2 instance";

// Reads the identity document (filling in the region from the placement data when the
// document has none) and logs it and the instance profile.
Result<IdentityDocument> GetInstanceIdentity(awsclient::Imds& imds);
// The same through a metadata client of its own, set up from the process's environment.
Result<IdentityDocument> GetInstanceIdentity();

Result<IdentityDocument> ParseIdentityDocument(std::string_view json);
Result<IAMInfo> ParseIAMInfo(std::string_view json);

// Field by field, on one line: {AccountID:"...", ...}.
std::string FormatIdentity(const IdentityDocument& d);
// As Go prints a record with %#v: aws.IAMInfo{Code:"...", ...}.
std::string FormatIAMInfo(const IAMInfo& i);

}  // namespace px::aws
