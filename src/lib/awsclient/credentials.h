#pragma once
// AWS credentials and where they come from: the environment, the shared credentials file
// (with its profile), and the instance role of the metadata service. The first complete set
// wins; role credentials are kept until shortly before they expire.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/clock/clock.h"

namespace px::awsclient {

// Reads an environment variable; "" when unset. Tests hand in their own table.
using Getenv = std::function<std::string(const std::string&)>;
Getenv ProcessEnv();

struct Credentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;  // empty for long-term keys
  // When the set stops working; the epoch for sets that do not expire.
  std::chrono::system_clock::time_point Expiration{};
  std::string Source;  // "environment", "shared file", "instance role"
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // Error texts never carry a key.
  virtual Result<Credentials> Retrieve() = 0;
  // Forgets a cached set (the service said it expired).
  virtual void Invalidate() {}
};

// AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN), else AWS_ACCESS_KEY +
// AWS_SECRET_KEY; empty and whitespace-only values count as unset. nullopt when no complete
// pair is set.
std::optional<Credentials> EnvCredentials(const Getenv& env);

// A shared credentials or config file, read the way the AWS SDKs read it: "[name]" sections
// ("[profile name]", "[default]" and "[sso-session name]" in the config file, where
// "[profile default]" wins over "[default]"), "key = value" properties with the key
// lower-cased, continuation lines and sub-properties (lines that begin with a blank), "#" and
// ";" comments (inside a value only after a blank). Sections or keys whose names hold other
// than letters, digits and - / . % @ _ : + are passed over with their properties; a malformed
// line is an error naming its number.
enum class ProfileFileKind { Credentials, Config };
struct ProfileFile {
  std::map<std::string, std::map<std::string, std::string>> profiles;
  std::map<std::string, std::map<std::string, std::string>> ssoSessions;  // config file only
};
Result<ProfileFile> ParseProfileFile(std::string_view text, ProfileFileKind kind);

// The profiles of a credentials file; none when it is malformed.
using IniFile = std::map<std::string, std::map<std::string, std::string>>;
IniFile ParseIni(std::string_view text);

// The text without the blanks (space, tab, CR, LF) at either end.
std::string TrimBlanks(std::string_view s);

// AWS_SHARED_CREDENTIALS_FILE, else HOME (or USERPROFILE)/.aws/credentials; "" when none.
std::string SharedCredentialsPath(const Getenv& env);
// AWS_CONFIG_FILE, else HOME (or USERPROFILE)/.aws/config; "" when none.
std::string SharedConfigPath(const Getenv& env);
// AWS_PROFILE, else "default".
std::string ProfileName(const Getenv& env);

// What the shared credentials file gives for the profile: its keys, or nothing together with
// the reason it was passed over ("" when there is no file): no such profile, a key missing,
// a file that cannot be read or is malformed. The chain then goes on to the next source.
struct SharedFileResult {
  std::optional<Credentials> credentials;
  std::string passedOver;
};
SharedFileResult SharedFileCredentials(const Getenv& env);

class Imds;

// The chain: environment, shared file, then the instance role (when `imds` is given). Role
// credentials are cached until five minutes before their expiration; from then on a refresh
// is tried at most once a minute, and while it fails the cached set serves until it really
// expires. Thread-safe.
class CredentialChain final : public CredentialsProvider {
 public:
  // The clock's wall time is compared with the credentials' expiration.
  CredentialChain(Getenv env, std::shared_ptr<Imds> imds, clock::Clock& clock = clock::Real());
  Result<Credentials> Retrieve() override;
  void Invalidate() override;

 private:
  Result<Credentials> fromInstanceRole();

  Getenv env_;
  std::shared_ptr<Imds> imds_;
  clock::Clock& clock_;
  std::mutex mu_;
  std::optional<Credentials> cached_;                  // guarded by mu_
  std::chrono::system_clock::time_point nextRefresh_;  // guarded by mu_
};

// Role credentials from the metadata service: the first role of the listing, then its set.
Result<Credentials> InstanceRoleCredentials(Imds& imds);

// Reads a role credential document (Code, AccessKeyId, SecretAccessKey, Token, Expiration).
Result<Credentials> ParseRoleCredentials(std::string_view json);

}  // namespace px::awsclient
