// The metadata service's identity document and instance profile, read and printed.

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "hoststat/aws/identity.h"

namespace px::aws {

namespace {

// An absent key, a null and a value of another type all become an empty string, so callers can't
// tell them apart. GetInstanceIdentity relies on this: a null region reads as empty and triggers
// the placement lookup.
std::string text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Elements that aren't strings are dropped and the rest keep their order: ["a", 1, "b"] gives a
// and b. A null or a missing array gives an empty vector.
std::vector<std::string> texts(const nlohmann::json& o, const char* key) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Quoted items are separated by a space, not a comma, as Go prints a slice: a and b give ["a"
// "b"], and no items give [].
std::string list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); i++) out += (i ? " " : "") + Quote(v[i]);
  return out + "]";
}

}  // namespace

Result<IdentityDocument> ParseIdentityDocument(std::string_view json) {
  // The last argument turns off exceptions, so malformed input comes back as a discarded value
  // that the next line rejects.
  nlohmann::json o = nlohmann::json::parse(json, nullptr, false);
  // Valid JSON such as [1] or "x" is refused too, because the lookups below need an object.
  // Missing fields are no error here; the caller decides which ones it requires.
  if (o.is_discarded() || !o.is_object()) return Error("EC2 identity document: not a JSON object");
  IdentityDocument d;
  d.AccountID = text(o, "accountId");
  d.Architecture = text(o, "architecture");
  d.AvailabilityZone = text(o, "availabilityZone");
  d.BillingProducts = texts(o, "billingProducts");
  d.DevpayProductCodes = texts(o, "devpayProductCodes");
  d.MarketplaceProductCodes = texts(o, "marketplaceProductCodes");
  d.ImageID = text(o, "imageId");
  d.InstanceID = text(o, "instanceId");
  d.InstanceType = text(o, "instanceType");
  d.KernelID = text(o, "kernelId");
  d.PendingTime = text(o, "pendingTime");
  d.PrivateIP = text(o, "privateIp");
  d.RamdiskID = text(o, "ramdiskId");
  d.Region = text(o, "region");
  d.Version = text(o, "version");
  return d;
}

Result<IAMInfo> ParseIAMInfo(std::string_view json) {
  nlohmann::json o = nlohmann::json::parse(json, nullptr, false);
  if (o.is_discarded() || !o.is_object()) return Error("EC2 IAM info: not a JSON object");
  // These keys are capitalised, unlike those of the identity document, and lookups are
  // case-sensitive. The values must follow the order in which IAMInfo declares its members.
  return IAMInfo{text(o, "Code"), text(o, "LastUpdated"), text(o, "InstanceProfileArn"),
                 text(o, "InstanceProfileId")};
}

// Log text only, with every field shown even when blank. Tests match the start of this line, so
// the field order and spacing matter.
std::string FormatIdentity(const IdentityDocument& d) {
  return "{AccountID:" + Quote(d.AccountID) + ", Architecture:" + Quote(d.Architecture) +
         ", AvailabilityZone:" + Quote(d.AvailabilityZone) +
         ", BillingProducts:" + list(d.BillingProducts) +
         ", DevpayProductCodes:" + list(d.DevpayProductCodes) +
         ", MarketplaceProductCodes:" + list(d.MarketplaceProductCodes) +
         ", ImageID:" + Quote(d.ImageID) + ", InstanceID:" + Quote(d.InstanceID) +
         ", InstanceType:" + Quote(d.InstanceType) + ", KernelID:" + Quote(d.KernelID) +
         ", PendingTime:" + Quote(d.PendingTime) + ", PrivateIP:" + Quote(d.PrivateIP) +
         ", RamdiskID:" + Quote(d.RamdiskID) + ", Region:" + Quote(d.Region) +
         ", Version:" + Quote(d.Version) + "}";
}

// The last label ends in ID although the JSON key it was read from ends in Id.
std::string FormatIAMInfo(const IAMInfo& i) {
  return "aws.IAMInfo{Code:" + Quote(i.Code) + ", LastUpdated:" + Quote(i.LastUpdated) +
         ", InstanceProfileArn:" + Quote(i.InstanceProfileArn) +
         ", InstanceProfileID:" + Quote(i.InstanceProfileID) + "}";
}

}  // namespace px::aws
