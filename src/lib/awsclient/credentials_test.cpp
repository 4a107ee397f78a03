// Where credentials come from: environment, shared file with profile, instance role (cached
// and refreshed ahead of expiry), and the metadata service reached without any proxy.

#include "awsclient/credentials.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "awsclient/answers.h"
#include "awsclient/imds.h"
#include "core/clock/manual_clock.h"
#include "testing/aws/env_of.h"
#include "testing/base/temp_dir.h"
#include "testing/http/httploop.h"
#include "xnet/http.h"

namespace px::awsclient {
namespace {

using testing::EnvOf;

TEST(Credentials, FromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* key;  // nullptr: none
    const char* token;
  } cases[] = {
      {{{"AWS_ACCESS_KEY_ID", "AK1"}, {"AWS_SECRET_ACCESS_KEY", "S1"}, {"AWS_SESSION_TOKEN", "T"}},
       "AK1",
       "T"},
      {{{"AWS_ACCESS_KEY", "AK2"}, {"AWS_SECRET_KEY", "S2"}}, "AK2", ""},
      {{{"AWS_ACCESS_KEY_ID", "AK1"},
        {"AWS_SECRET_ACCESS_KEY", ""},
        {"AWS_ACCESS_KEY", "AK2"},
        {"AWS_SECRET_KEY", "S2"}},
       "AK2",
       ""},
      {{{"AWS_ACCESS_KEY_ID", "AK1"}}, nullptr, ""},
      // Blank values are unset: the second pair, or none.
      {{{"AWS_ACCESS_KEY_ID", " \t"},
        {"AWS_SECRET_ACCESS_KEY", "S1"},
        {"AWS_ACCESS_KEY", "AK2"},
        {"AWS_SECRET_KEY", "S2"},
        {"AWS_SESSION_TOKEN", " "}},
       "AK2",
       ""},
      {{{"AWS_ACCESS_KEY_ID", "AK1"}, {"AWS_SECRET_ACCESS_KEY", "\n"}}, nullptr, ""},
      {{}, nullptr, ""},
  };
  for (const Case& c : cases) {
    auto got = EnvCredentials(EnvOf(c.env));
    if (c.key == nullptr) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->AccessKeyId, c.key);
    EXPECT_EQ(got->SessionToken, c.token);
  }
}

TEST(Credentials, SharedFileProfiles) {
  const std::string file = "testdata/profile/credentials-sample";
  struct Case {
    std::string profile;
    std::string key, secret, token;  // key "": passed over
    std::string why;                 // part of the reason it was passed over
  } cases[] = {
      {"", "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", ""},
      {"monitoring", "AKIAI44QH8DHBEXAMPLE", "je7MtGbClwBF/2Zp9Utk/h3yCo8nvbEXAMPLEKEY",
       "IQoJb3JpZ2luX2VjEXAMPLETOKEN//////////wEaCXVzLWVhc3QtMSJHMEUCIQDEXAMPLE+abc/def==", ""},
      {"padded", "AKIDPADDEDEXAMPLE", "padded/secret+key==", "", ""},
      {"absent", "", "", "", "profile absent passed over: " + file + " has no such profile"},
      {"incomplete", "", "", "",
       "profile incomplete passed over: it has no aws_secret_access_key in " + file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    auto got = SharedFileCredentials(
        EnvOf({{"AWS_SHARED_CREDENTIALS_FILE", file}, {"AWS_PROFILE", c.profile}}));
    EXPECT_EQ(got.passedOver, c.why);
    ASSERT_EQ(got.credentials.has_value(), !c.key.empty());
    if (c.key.empty()) continue;
    EXPECT_EQ(got.credentials->AccessKeyId, c.key);
    EXPECT_EQ(got.credentials->SecretAccessKey, c.secret);
    EXPECT_EQ(got.credentials->SessionToken, c.token);
  }
  auto missing = SharedFileCredentials(EnvOf({{"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/c"}}));
  EXPECT_FALSE(missing.credentials);
  EXPECT_EQ(missing.passedOver, "");
  // HOME's file is the fallback.
  EXPECT_EQ(SharedCredentialsPath(EnvOf({{"HOME", "/h"}})), "/h/.aws/credentials");
  EXPECT_EQ(SharedConfigPath(EnvOf({{"USERPROFILE", "/u"}})), "/u/.aws/config");
}

// A credentials file that is a FIFO nobody writes to is passed over at once, not waited on.
TEST(Credentials, AFifoAsTheSharedFileIsPassedOverWithoutWaiting) {
  const std::string dir = ::testing::TempDir() + "creds-fifo-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string fifo = dir + "/credentials";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto done = std::make_shared<std::promise<SharedFileResult>>();
  auto got = done->get_future();
  std::thread([done, fifo] {
    done->set_value(SharedFileCredentials(EnvOf({{"AWS_SHARED_CREDENTIALS_FILE", fifo}})));
  }).detach();  // left behind, stuck, should the read wait for a writer
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const SharedFileResult r = got.get();
  EXPECT_FALSE(r.credentials);
  EXPECT_EQ(r.passedOver, "profile default passed over: " + fifo + " cannot be read");
  std::filesystem::remove_all(dir);
}

// The cross-SDK suite of the profile file format: every case, the credentials file and the
// config file each read with their own rules, the credentials' properties winning.
TEST(Credentials, ProfileFileParserSuite) {
  std::ifstream in("testdata/profile/profile-parser-tests.json", std::ios::binary);
  nlohmann::json suite = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(suite.is_object());
  ASSERT_FALSE(suite["tests"].empty());
  // One case per call, so that a failed assertion ends only its own case.
  auto check = [](const nlohmann::json& t) {
    SCOPED_TRACE(t["name"].get<std::string>());
    const nlohmann::json& input = t["input"];
    const nlohmann::json& want = t["output"];
    std::optional<Error> failed;
    ProfileFile merged;
    for (auto [key, kind] : {std::pair{"configFile", ProfileFileKind::Config},
                             std::pair{"credentialsFile", ProfileFileKind::Credentials}}) {
      if (!input.contains(key)) continue;
      auto f = ParseProfileFile(input[key].get<std::string>(), kind);
      if (!f.ok()) {
        failed = f.error();
        break;
      }
      for (auto& [name, props] : f->profiles) {
        for (auto& [k, v] : props) merged.profiles[name][k] = v;
        merged.profiles[name];
      }
      for (auto& [name, props] : f->ssoSessions) merged.ssoSessions[name] = props;
    }
    if (want.contains("errorContaining")) {
      ASSERT_TRUE(failed) << "no error";
      EXPECT_NE(failed->Text().find(want["errorContaining"].get<std::string>()), std::string::npos)
          << failed->Text();
      return;
    }
    ASSERT_FALSE(failed) << failed->Text();
    const nlohmann::json& config = want["config"];
    EXPECT_EQ(nlohmann::json(merged.profiles), config["profiles"]);
    if (config.contains("sso_sessions")) {
      EXPECT_EQ(nlohmann::json(merged.ssoSessions), config["sso_sessions"]);
    }
  };
  for (const nlohmann::json& t : suite["tests"]) check(t);
}

// A metadata service on loopback: token, role listing and role credentials that expire at a
// set time; counts the requests and checks the token on each GET.
struct FakeImds {
  FakeImds() {
    server.Put("/latest/api/token", [this](const httplib::Request& r, httplib::Response& w) {
      tokens++;
      if (r.get_header_value("X-aws-ec2-metadata-token-ttl-seconds") != "21600") w.status = 400;
      w.set_content("tok-" + std::to_string(tokens.load()), "text/plain");
    });
    server.Get(
        R"(/latest/meta-data/iam/security-credentials/(.*))",
        [this](const httplib::Request& r, httplib::Response& w) {
          if (r.get_header_value("X-aws-ec2-metadata-token") !=
              "tok-" + std::to_string(tokens.load())) {
            w.status = 401;
            return;
          }
          if (r.matches[1].str().empty()) {
            w.set_content("agent-role\n", "text/plain");
            return;
          }
          roleAttempts++;
          if (failRole) {
            w.status = 500;
            return;
          }
          roleFetches++;
          w.set_content(
              R"({"Code":"Success","AccessKeyId":"ASIA)" + std::to_string(roleFetches.load()) +
                  R"(","SecretAccessKey":"sek","Token":"tk","Expiration":"2026-03-02T15:21:11Z"})",
              "application/json");
        });
    port = server.bind_to_any_port("127.0.0.1");
    loop.Start(server);
  }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port); }
  httplib::Server server;
  httploop::Loop loop;
  int port = 0;
  std::atomic<int> tokens{0}, roleFetches{0}, roleAttempts{0};
  std::atomic<bool> failRole{false};
};

TEST(Credentials, InstanceRoleCachedUntilShortlyBeforeExpiry) {
  FakeImds fake;
  // A dead proxy for everything else: the metadata service must still be reached directly.
  ASSERT_TRUE(xnet::NetSetup("http://127.0.0.1:1", false, false).ok());
  ImdsOptions o;
  o.endpoint = fake.Endpoint();
  auto imds = std::make_shared<Imds>(o);
  auto expiry = *ParseIsoTime("2026-03-02T15:21:11Z");
  clock::ManualClock clock(expiry - std::chrono::hours(1));
  CredentialChain chain(EnvOf({{"HOME", "/nonexistent"}}), imds, clock);

  auto first = chain.Retrieve();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->AccessKeyId, "ASIA1");
  EXPECT_EQ(first->SessionToken, "tk");
  EXPECT_EQ(first->Expiration, expiry);
  clock.SetNow(expiry - std::chrono::minutes(6));
  EXPECT_EQ(chain.Retrieve()->AccessKeyId, "ASIA1");
  clock.SetNow(expiry - std::chrono::minutes(4));
  EXPECT_EQ(chain.Retrieve()->AccessKeyId, "ASIA2");
  chain.Invalidate();
  EXPECT_EQ(chain.Retrieve()->AccessKeyId, "ASIA3");
  EXPECT_EQ(fake.tokens.load(), 1);  // one session token served every request

  // Environment first, shared file second.
  CredentialChain env(EnvOf({{"AWS_ACCESS_KEY_ID", "E"}, {"AWS_SECRET_ACCESS_KEY", "S"}}), imds);
  EXPECT_EQ(env.Retrieve()->Source, "environment");
  EXPECT_EQ(fake.roleFetches.load(), 3);
  ASSERT_TRUE(xnet::NetSetup("", false, false).ok());
}

TEST(Credentials, FailedRefreshKeepsTheCachedSetUntilItExpires) {
  FakeImds fake;
  ImdsOptions o;
  o.endpoint = fake.Endpoint();
  const auto expiry = *ParseIsoTime("2026-03-02T15:21:11Z");
  clock::ManualClock clock(expiry - std::chrono::hours(1));
  CredentialChain chain(EnvOf({{"HOME", "/nonexistent"}}), std::make_shared<Imds>(o), clock);
  ASSERT_EQ(chain.Retrieve()->AccessKeyId, "ASIA1");
  fake.failRole = true;
  struct Step {
    std::chrono::seconds beforeExpiry;
    const char* key;  // nullptr: no credentials
    int attempts;     // role fetches tried so far
  } steps[] = {
      {std::chrono::seconds(240), "ASIA1", 2},  // refresh fails: the cached set goes on
      {std::chrono::seconds(200), "ASIA1", 2},  // no new try within a minute
      {std::chrono::seconds(170), "ASIA1", 3},  // a minute later: tried again
      {std::chrono::seconds(1), "ASIA1", 4},
      {std::chrono::seconds(0), nullptr, 5},  // expired: no longer offered
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.beforeExpiry.count());
    clock.SetNow(expiry - st.beforeExpiry);
    auto c = chain.Retrieve();
    if (st.key) {
      ASSERT_TRUE(c.ok()) << c.error().Text();
      EXPECT_EQ(c->AccessKeyId, st.key);
    } else {
      EXPECT_FALSE(c.ok());
    }
    EXPECT_EQ(fake.roleAttempts.load(), st.attempts);
  }
  // The service back: the next call gets the new set.
  fake.failRole = false;
  clock.SetNow(expiry - std::chrono::seconds(1));
  chain.Invalidate();
  EXPECT_EQ(chain.Retrieve()->AccessKeyId, "ASIA2");
}

TEST(Credentials, ProfileWithoutKeysPassesToTheInstanceRole) {
  FakeImds fake;
  ImdsOptions o;
  o.endpoint = fake.Endpoint();
  ImdsOptions off;
  off.disabled = true;
  const px::testing::TempDir dir;
  const std::string file = dir.Join("credentials-keyless");
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"[default]\nrole_arn = arn:aws:iam::123456789012:role/r\nsource_profile = base\n",
       "profile default passed over: it has no aws_access_key_id and aws_secret_access_key in "},
      {"[default]\n", "profile default passed over: it has no aws_access_key_id and "},
      {"[]\naws_access_key_id = AK\n", " has no such profile"},
      {"[default]\naws_access_key_id = AK\naws_secret_access_key =\n",
       "it has no aws_secret_access_key in "},
      {"aws_access_key_id = AK\n", "line 1: Expected a profile definition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    auto env = EnvOf({{"AWS_SHARED_CREDENTIALS_FILE", file}});
    clock::ManualClock clock(*ParseIsoTime("2026-03-02T14:00:00Z"));
    CredentialChain chain(env, std::make_shared<Imds>(o), clock);
    auto got = chain.Retrieve();
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->Source, "instance role");
    // With no metadata service either, the error tells why the file gave nothing.
    auto none = CredentialChain(env, std::make_shared<Imds>(off)).Retrieve();
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().Text().find(c.why), std::string::npos) << none.error().Text();
  }
}

TEST(Credentials, ChainSharedByTasksFetchesTheRoleOnce) {
  FakeImds fake;
  ImdsOptions o;
  o.endpoint = fake.Endpoint();
  auto expiry = *ParseIsoTime("2026-03-02T15:21:11Z");
  clock::ManualClock clock(expiry - std::chrono::hours(1));
  CredentialChain chain(EnvOf({{"HOME", "/nonexistent"}}), std::make_shared<Imds>(o), clock);
  std::atomic<int> good{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; t++) {
    tasks.emplace_back([&] {
      for (int i = 0; i < 5; i++) good += chain.Retrieve().ok();
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(good.load(), 20);
  EXPECT_EQ(fake.roleFetches.load(), 1);
  EXPECT_EQ(fake.tokens.load(), 1);
}

TEST(Credentials, StaleTokenIsReplacedOnce) {
  FakeImds fake;
  ImdsOptions o;
  o.endpoint = fake.Endpoint();
  Imds imds(o);
  ASSERT_TRUE(imds.Get("meta-data/iam/security-credentials/").ok());
  fake.tokens++;  // the service forgets the agent's token
  auto again = imds.Get("meta-data/iam/security-credentials/");
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(*again, "agent-role\n");
}

TEST(Credentials, DisabledOrAbsentMetadataServiceFailsWithoutCredentials) {
  ImdsOptions off =
      ImdsOptionsFromEnv(EnvOf({{"AWS_EC2_METADATA_DISABLED", "TRUE"},
                                {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9/"}}));
  EXPECT_TRUE(off.disabled);
  EXPECT_EQ(off.endpoint, "http://127.0.0.1:9");
  Imds imds(off);
  EXPECT_FALSE(imds.Available());
  CredentialChain chain(EnvOf({}), std::make_shared<Imds>(off));
  auto r = chain.Retrieve();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("no valid providers in chain"), std::string::npos);

  // Nobody listening: refused at once.
  ImdsOptions closed;
  closed.endpoint = "http://127.0.0.1:1";
  EXPECT_FALSE(Imds(closed).Available());
}

TEST(Credentials, RoleDocumentsAndTimes) {
  EXPECT_FALSE(ParseRoleCredentials(R"({"Code":"Failure"})").ok());
  EXPECT_FALSE(ParseRoleCredentials(R"({"Code":"Success","AccessKeyId":"A"})").ok());
  EXPECT_FALSE(ParseRoleCredentials("[]").ok());
  EXPECT_FALSE(ParseRoleCredentials("{").ok());
  EXPECT_FALSE(ParseIsoTime("2026-13-01T00:00:00Z"));
  EXPECT_FALSE(ParseIsoTime("soon"));
  // Beyond what the clock holds: refused, not wrapped around to another time.
  EXPECT_FALSE(ParseIsoTime("2826-03-02T15:21:11Z"));
  EXPECT_FALSE(ParseIsoTime("-999-03-02T15:21:11Z"));
  EXPECT_TRUE(ParseIsoTime("2262-04-11T23:47:16Z"));
  EXPECT_FALSE(ParseIsoTime("2262-04-11T23:47:17Z"));
  EXPECT_TRUE(ParseIsoTime("1677-09-21T00:12:44Z"));
  EXPECT_FALSE(ParseIsoTime("1677-09-21T00:12:43Z"));
  // A fuzzed role document whose credentials expire in that year.
  EXPECT_FALSE(ParseRoleCredentials(
                   R"({"Code":"Success","AccessKeyId":"A","SecretAccessKey":"S","Token":"T",)"
                   R"("Expiration":"2826-03-02T15:21:11Z"})")
                   .ok());
  auto t = ParseIsoTime("2015-08-30T12:36:00.000Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), 1440938160);
}

}  // namespace
}  // namespace px::awsclient
