#include "awsclient/credentials.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "awsclient/answers.h"
#include "awsclient/imds.h"
#include "platform/file.h"

namespace px::awsclient {

namespace {

// Role credentials are replaced this long before they expire; the service offers new ones
// at least five minutes ahead.
constexpr auto kRefreshAhead = std::chrono::minutes(5);
// Inside that window a refresh is tried at most this often: a failed one leaves the cached
// set in use (it still works until its expiration) and the next call within a minute with it.
constexpr auto kRefreshRetry = std::chrono::minutes(1);

std::string homeFile(const Getenv& env, const char* name) {
  std::string home = env("HOME");
  if (home.empty()) home = env("USERPROFILE");
  if (home.empty()) return "";
  return (std::filesystem::path(home) / ".aws" / name).string();
}

}  // namespace

Getenv ProcessEnv() {
  return [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  };
}

std::optional<Credentials> EnvCredentials(const Getenv& env) {
  // A variable holding only blanks is as good as unset.
  auto get = [&env](const char* name) {
    std::string v = env(name);
    return TrimBlanks(v).empty() ? std::string() : v;
  };
  Credentials c;
  c.Source = "environment";
  c.AccessKeyId = get("AWS_ACCESS_KEY_ID");
  c.SecretAccessKey = get("AWS_SECRET_ACCESS_KEY");
  if (c.AccessKeyId.empty() || c.SecretAccessKey.empty()) {
    c.AccessKeyId = get("AWS_ACCESS_KEY");
    c.SecretAccessKey = get("AWS_SECRET_KEY");
  }
  if (c.AccessKeyId.empty() || c.SecretAccessKey.empty()) return std::nullopt;
  c.SessionToken = get("AWS_SESSION_TOKEN");
  return c;
}

std::string SharedCredentialsPath(const Getenv& env) {
  std::string p = env("AWS_SHARED_CREDENTIALS_FILE");
  return p.empty() ? homeFile(env, "credentials") : p;
}

std::string SharedConfigPath(const Getenv& env) {
  std::string p = env("AWS_CONFIG_FILE");
  return p.empty() ? homeFile(env, "config") : p;
}

std::string ProfileName(const Getenv& env) {
  std::string p = env("AWS_PROFILE");
  return p.empty() ? "default" : p;
}

SharedFileResult SharedFileCredentials(const Getenv& env) {
  std::string path = SharedCredentialsPath(env);
  if (path.empty()) return {};
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  const std::string profile = ProfileName(env);
  auto passOver = [&](const std::string& why) {
    return SharedFileResult{std::nullopt, "profile " + profile + " passed over: " + why};
  };
  // Credential files are small; a huge one is not read past 1 MiB, and what is no regular file
  // (a FIFO nobody writes to) is passed over instead of waited for.
  const platform::FileText f = platform::ReadFileText(path, 1u << 20);
  if (f.outcome == platform::FileText::Outcome::kTooLarge) {
    return passOver(path + " is larger than 1 MiB");
  }
  if (f.outcome != platform::FileText::Outcome::kOk) return passOver(path + " cannot be read");
  auto file = ParseProfileFile(f.text, ProfileFileKind::Credentials);
  if (!file.ok()) return passOver(path + " " + file.error().Text());
  auto it = file->profiles.find(profile);
  if (it == file->profiles.end()) return passOver(path + " has no such profile");
  auto get = [&](const char* k) {
    auto v = it->second.find(k);
    return v == it->second.end() ? std::string() : v->second;
  };
  Credentials c;
  c.Source = "shared file";
  c.AccessKeyId = get("aws_access_key_id");
  c.SecretAccessKey = get("aws_secret_access_key");
  c.SessionToken = get("aws_session_token");
  if (c.AccessKeyId.empty() || c.SecretAccessKey.empty()) {
    std::string lacking = c.AccessKeyId.empty() && c.SecretAccessKey.empty()
                              ? "aws_access_key_id and aws_secret_access_key"
                          : c.AccessKeyId.empty() ? "aws_access_key_id"
                                                  : "aws_secret_access_key";
    return passOver("it has no " + lacking + " in " + path);
  }
  return {std::move(c), ""};
}

Result<Credentials> InstanceRoleCredentials(Imds& imds) {
  auto list = imds.Get("meta-data/iam/security-credentials/");
  if (!list.ok()) return Error("no instance role: " + list.error().Text());
  // The role name comes from the listing: the instance profile's name may differ from it.
  std::string role = TrimBlanks(std::string_view(*list).substr(0, list->find('\n')));
  if (role.empty() || role.find('/') != std::string::npos || role == "." || role == "..") {
    return Error("no instance role");
  }
  auto doc = imds.Get("meta-data/iam/security-credentials/" + role);
  if (!doc.ok()) return Error("instance role " + role + ": " + doc.error().Text());
  return ParseRoleCredentials(*doc);
}

CredentialChain::CredentialChain(Getenv env, std::shared_ptr<Imds> imds, clock::Clock& clock)
    : env_(std::move(env)), imds_(std::move(imds)), clock_(clock) {}

Result<Credentials> CredentialChain::Retrieve() {
  if (auto c = EnvCredentials(env_)) return *c;
  SharedFileResult file = SharedFileCredentials(env_);
  if (file.credentials) return *file.credentials;
  std::string none =
      "no valid providers in chain: no credentials in the environment or shared file";
  if (!file.passedOver.empty()) none += " (" + file.passedOver + ")";
  if (!imds_) return Error(none);
  auto role = fromInstanceRole();
  if (!role.ok()) return Error(none + "; " + role.error().Text());
  return role;
}

Result<Credentials> CredentialChain::fromInstanceRole() {
  std::lock_guard<std::mutex> l(mu_);
  const auto now = clock_.Now();
  const bool usable = cached_ && now < cached_->Expiration;
  if (usable && (now + kRefreshAhead < cached_->Expiration || now < nextRefresh_)) {
    return *cached_;
  }
  auto c = InstanceRoleCredentials(*imds_);
  nextRefresh_ = now + kRefreshRetry;
  if (!c.ok()) {
    if (usable) return *cached_;
    return c.error();
  }
  cached_ = *c;
  return *c;
}

void CredentialChain::Invalidate() {
  std::lock_guard<std::mutex> l(mu_);
  cached_.reset();
  nextRefresh_ = {};
}

}  // namespace px::awsclient
