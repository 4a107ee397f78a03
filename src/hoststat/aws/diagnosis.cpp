/*
 * Builds one line from two findings: which access key variables are set, then which credentials
 * file applies. Environment and file lookup are passed in, and the overload without arguments
 * supplies the real ones.
 */
#include "hoststat/aws/diagnosis.h"

#include <filesystem>

#include "base/gofmt.h"

namespace px::aws {

bool FileMissing(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status s = std::filesystem::status(path, ec);
  // Only the type is looked at: an error such as denied access gives another type and so counts as
  // present.
  return s.type() == std::filesystem::file_type::not_found;
}

std::string ExamineEnvVars(const awsclient::Getenv& env, const MissingFile& missing) {
  std::string first;
  // Either spelling will do. With no key id the secret isn't looked at.
  if (env("AWS_ACCESS_KEY_ID").empty() && env("AWS_ACCESS_KEY").empty()) {
    first = "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set";
  } else if (!env("AWS_SECRET_ACCESS_KEY").empty() || !env("AWS_SECRET_KEY").empty()) {
    first = "AWS_*_KEY set";
  } else {
    first = "AWS_SECRET_ACCESS_KEY / AWS_SECRET_KEY not set";
  }
  // A file named explicitly settles the answer even when it is missing; the home directories
  // aren't tried.
  if (std::string file = env("AWS_SHARED_CREDENTIALS_FILE"); !file.empty()) {
    if (missing(file)) return Sprintf("%s; AWS_SHARED_CREDENTIALS_FILE %s does not exist", first, file);
    return Sprintf("%s; using AWS_SHARED_CREDENTIALS_FILE = %s", first, file);
  }
  for (const char* var : {"HOME", "USERPROFILE"}) {
    std::string dir = env(var);
    // The first variable that is set decides, so USERPROFILE counts only when HOME is empty.
    if (dir.empty()) continue;
    std::string path = (std::filesystem::path(dir) / ".aws" / "credentials").string();
    if (missing(path)) return Sprintf("%s; %s is %s but %s does not exist", first, var, dir, path);
    return Sprintf("%s; using %s for %s", first, var, path);
  }
  return first + "; creds file not found";
}

std::string ExamineEnvVars() { return ExamineEnvVars(awsclient::ProcessEnv(), FileMissing); }

}  // namespace px::aws
