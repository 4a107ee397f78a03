/*
 * Checks the diagnosis text exactly, first over a table of made-up environments with a made-up set
 * of existing files, then against a real credentials file in a temporary home directory. The table
 * covers which variable wins and how each outcome is worded. The second test rewrites the same
 * file to show that the reason for passing over a profile comes and goes with its contents.
 */
#include "hoststat/aws/diagnosis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "testing/base/temp_dir.h"

namespace px::aws {
namespace {

TEST(ExamineEnvVars, Rows) {
  // These paths exist only for the predicate below; the expected texts with no suffix also rely on
  // the profile lookup giving no reason for them. The last entry mixes separators because the code
  // joins with std::filesystem::path, which on POSIX adds '/' and leaves backslashes alone.
  const std::set<std::string> present = {"/creds", "/home/u/.aws/credentials",
                                         "C:\\Users\\u/.aws/credentials"};
  auto missing = [&present](const std::string& p) { return present.count(p) == 0; };
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{}, "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; creds file not found"},
      {{{"AWS_ACCESS_KEY_ID", "AK"}, {"AWS_SECRET_ACCESS_KEY", "S"}},
       "AWS_*_KEY set; creds file not found"},
      {{{"AWS_ACCESS_KEY", "AK"}, {"AWS_SECRET_KEY", "S"}}, "AWS_*_KEY set; creds file not found"},
      {{{"AWS_ACCESS_KEY_ID", "AK"}},
       "AWS_SECRET_ACCESS_KEY / AWS_SECRET_KEY not set; creds file not found"},
      {{{"AWS_SHARED_CREDENTIALS_FILE", "/nope"}, {"HOME", "/home/u"}},
       "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; AWS_SHARED_CREDENTIALS_FILE /nope does not "
       "exist"},
      {{{"AWS_SHARED_CREDENTIALS_FILE", "/creds"}},
       "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; using AWS_SHARED_CREDENTIALS_FILE = /creds"},
      {{{"HOME", "/home/x"}},
       "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; HOME is /home/x but "
       "/home/x/.aws/credentials does not exist"},
      {{{"HOME", "/home/u"}, {"USERPROFILE", "/other"}},
       "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; using HOME for /home/u/.aws/credentials"},
      {{{"USERPROFILE", "/p"}},
       "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; USERPROFILE is /p but /p/.aws/credentials "
       "does not exist"},
      {{{"USERPROFILE", "C:\\Users\\u"}},
       "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; using USERPROFILE for "
       "C:\\Users\\u/.aws/credentials"},
  };
  for (const Case& c : cases) {
    // A variable absent from the row reads as an empty string, which the code under test treats as
    // unset.
    auto env = [&c](const std::string& k) {
      auto it = c.env.find(k);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(ExamineEnvVars(env, missing), c.want);
  }
}

TEST(ExamineEnvVars, SaysWhyTheProfileIsPassedOver) {
  const px::testing::TempDir home;
  const std::string dir = home.Path();
  std::filesystem::create_directories(dir + "/.aws");
  const std::string file = dir + "/.aws/credentials";
  // This profile has a role but no keys, so the file is found and yet passed over, which brings
  // out the suffix.
  std::ofstream(file, std::ios::trunc) << "[default]\nrole_arn = arn:aws:iam::1:role/r\n";
  auto env = [&](const std::string& k) {
    if (k == "HOME") return dir;
    if (k == "AWS_ACCESS_KEY_ID") return std::string("  ");  // blank: unset
    return std::string();
  };
  EXPECT_EQ(ExamineEnvVars(env, FileMissing),
            "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; using HOME for " + file +
                "; profile default passed over: it has no aws_access_key_id and "
                "aws_secret_access_key in " +
                file);
  // Truncating replaces the role profile with one that has both keys; the path stays the same, so
  // only the suffix should vanish from the text.
  std::ofstream(file, std::ios::trunc)
      << "[default]\naws_access_key_id = A\naws_secret_access_key = S\n";
  EXPECT_EQ(ExamineEnvVars(env, FileMissing),
            "AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; using HOME for " + file);
}

TEST(ExamineEnvVars, FileMissing) {
  EXPECT_TRUE(FileMissing("/nonexistent/file"));
  // A directory counts as present, since the check is for existence and not for a regular file.
  EXPECT_FALSE(FileMissing("/"));
}

}  // namespace
}  // namespace px::aws
