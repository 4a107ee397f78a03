/*
 * Builds a one-line account of where credentials would be found by checking the environment in a
 * fixed order: key variables, then an explicitly named credentials file, then one under a home
 * directory. Each return joins the finding about the keys to the finding about the file. The
 * environment and the file check come in as functions, and the overload without arguments supplies
 * the process's own.
 */
#include "hoststat/aws/diagnosis.h"

#include <filesystem>

#include "base/format.h"

namespace px::aws {

bool FileMissing(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status s = std::filesystem::status(path, ec);
  // With an error_code the call reports failure without throwing, and a failure such as permission
  // denied yields a type other than not_found.
  return s.type() == std::filesystem::file_type::not_found;
}

std::string ExamineEnvVars(const awsclient::Getenv& env, const MissingFile& missing) {
  // Blank values are unset, as the credential chain takes them.
  auto unset = [&env](const char* name) { return awsclient::TrimBlanks(env(name)).empty(); };
  // The file is there: whether the chain passes over its profile, and why.
  auto passedOver = [&env] {
    std::string why = awsclient::SharedFileCredentials(env).passedOver;
    return why.empty() ? why : "; " + why;
  };
  std::string first;
  if (unset("AWS_ACCESS_KEY_ID") && unset("AWS_ACCESS_KEY")) {
    first = "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set";
  } else if (!unset("AWS_SECRET_ACCESS_KEY") || !unset("AWS_SECRET_KEY")) {
    // The two spellings may be mixed: AWS_ACCESS_KEY_ID with AWS_SECRET_KEY also counts as set.
    first = "AWS_*_KEY set";
  } else {
    first = "AWS_SECRET_ACCESS_KEY / AWS_SECRET_KEY not set";
  }
  if (std::string file = env("AWS_SHARED_CREDENTIALS_FILE"); !file.empty()) {
    if (missing(file))
      return Sprintf("%s; AWS_SHARED_CREDENTIALS_FILE %s does not exist", first, file);
    return Sprintf("%s; using AWS_SHARED_CREDENTIALS_FILE = %s", first, file) + passedOver();
  }
  for (const char* var : {"HOME", "USERPROFILE"}) {
    std::string dir = env(var);
    // The first non-empty variable decides: once HOME is set, USERPROFILE is not consulted, even
    // if HOME has no credentials file.
    if (dir.empty()) continue;
    std::string path = (std::filesystem::path(dir) / ".aws" / "credentials").string();
    if (missing(path)) return Sprintf("%s; %s is %s but %s does not exist", first, var, dir, path);
    return Sprintf("%s; using %s for %s", first, var, path) + passedOver();
  }
  return first + "; creds file not found";
}

std::string ExamineEnvVars() { return ExamineEnvVars(awsclient::ProcessEnv(), FileMissing); }

}  // namespace px::aws
