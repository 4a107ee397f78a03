#include "awsclient/credentials.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "awsclient/answers.h"
#include "awsclient/imds.h"

namespace px::awsclient {

namespace {

// Role credentials are replaced this long before they expire; the service offers new ones
// at least five minutes ahead.
constexpr auto kRefreshAhead = std::chrono::minutes(5);

std::string trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  std::size_t e = s.find_last_not_of(blanks);
  return std::string(s.substr(b, e - b + 1));
}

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
  Credentials c;
  c.Source = "environment";
  c.AccessKeyId = env("AWS_ACCESS_KEY_ID");
  c.SecretAccessKey = env("AWS_SECRET_ACCESS_KEY");
  if (c.AccessKeyId.empty() || c.SecretAccessKey.empty()) {
    c.AccessKeyId = env("AWS_ACCESS_KEY");
    c.SecretAccessKey = env("AWS_SECRET_KEY");
  }
  if (c.AccessKeyId.empty() || c.SecretAccessKey.empty()) return std::nullopt;
  c.SessionToken = env("AWS_SESSION_TOKEN");
  return c;
}

IniFile ParseIni(std::string_view text) {
  IniFile out;
  std::string section;
  bool inSection = false;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      std::size_t close = t.find(']');
      inSection = close != std::string::npos;
      if (inSection) {
        section = trim(std::string_view(t).substr(1, close - 1));
        out[section];
      }
      continue;
    }
    std::size_t eq = t.find('=');
    if (!inSection || eq == std::string::npos) continue;
    std::string key = trim(std::string_view(t).substr(0, eq));
    if (key.empty()) continue;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = trim(std::string_view(t).substr(eq + 1));
    // An inline comment needs a blank before it.
    for (const char* mark : {" #", " ;", "\t#", "\t;"}) {
      std::size_t c = value.find(mark);
      if (c != std::string::npos) value = trim(std::string_view(value).substr(0, c));
    }
    out[section][key] = value;
  }
  return out;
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

Result<std::optional<Credentials>> SharedFileCredentials(const Getenv& env) {
  std::string path = SharedCredentialsPath(env);
  if (path.empty()) return std::optional<Credentials>();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<Credentials>();
  std::ifstream f(path, std::ios::binary);
  if (!f) return Error("shared credentials file " + path + " cannot be read");
  std::string text;
  char buf[4096];
  // Credential files are small; a huge one is not read past 1 MiB.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(f.gcount()));
    if (text.size() > (1u << 20)) return Error("shared credentials file " + path + " too large");
  }
  IniFile ini = ParseIni(text);
  std::string profile = ProfileName(env);
  auto it = ini.find(profile);
  if (it == ini.end()) return std::optional<Credentials>();
  Credentials c;
  c.Source = "shared file";
  auto get = [&](const char* k) {
    auto v = it->second.find(k);
    return v == it->second.end() ? std::string() : v->second;
  };
  c.AccessKeyId = get("aws_access_key_id");
  c.SecretAccessKey = get("aws_secret_access_key");
  c.SessionToken = get("aws_session_token");
  if (c.AccessKeyId.empty() || c.SecretAccessKey.empty()) {
    return Error("shared credentials file " + path + ": profile " + profile +
                 " lacks aws_access_key_id or aws_secret_access_key");
  }
  return std::optional<Credentials>(std::move(c));
}

Result<Credentials> ParseRoleCredentials(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error("role credentials: not a JSON object");
  auto text = [&](const char* k) -> std::string {
    auto it = doc.find(k);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("Code") != "Success") return Error("role credentials: code " + text("Code"));
  Credentials c;
  c.Source = "instance role";
  c.AccessKeyId = text("AccessKeyId");
  c.SecretAccessKey = text("SecretAccessKey");
  c.SessionToken = text("Token");
  auto exp = ParseIsoTime(text("Expiration"));
  if (c.AccessKeyId.empty() || c.SecretAccessKey.empty() || !exp) {
    return Error("role credentials: incomplete document");
  }
  c.Expiration = *exp;
  return c;
}

Result<Credentials> InstanceRoleCredentials(Imds& imds) {
  auto list = imds.Get("meta-data/iam/security-credentials/");
  if (!list) return Error("no instance role: " + list.error().Text());
  // The role name comes from the listing: the instance profile's name may differ from it.
  std::string role = trim(std::string_view(*list).substr(0, list->find('\n')));
  if (role.empty() || role.find('/') != std::string::npos || role == "." || role == "..") {
    return Error("no instance role");
  }
  auto doc = imds.Get("meta-data/iam/security-credentials/" + role);
  if (!doc) return Error("instance role " + role + ": " + doc.error().Text());
  return ParseRoleCredentials(*doc);
}

CredentialChain::CredentialChain(Getenv env, std::shared_ptr<Imds> imds, Clock clock)
    : env_(std::move(env)), imds_(std::move(imds)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

Result<Credentials> CredentialChain::Retrieve() {
  if (auto c = EnvCredentials(env_)) return *c;
  auto file = SharedFileCredentials(env_);
  if (!file) return file.error();
  if (*file) return **file;
  if (!imds_) return Error("no valid providers in chain: no credentials in the environment or shared file");
  return fromInstanceRole();
}

Result<Credentials> CredentialChain::fromInstanceRole() {
  std::lock_guard<std::mutex> l(mu_);
  if (cached_ && clock_() + kRefreshAhead < cached_->Expiration) return *cached_;
  auto c = InstanceRoleCredentials(*imds_);
  if (!c) {
    return Error("no valid providers in chain: no credentials in the environment or shared "
                 "file; " + c.error().Text());
  }
  cached_ = *c;
  return *c;
}

void CredentialChain::Invalidate() {
  std::lock_guard<std::mutex> l(mu_);
  cached_.reset();
}

}  // namespace px::awsclient
