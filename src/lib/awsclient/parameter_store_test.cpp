// The SSM parameter store as the configuration reads it, against a loopback SSM: paging that
// ends, paging that would not (a repeated token, endless pages), and the region looked for
// only when the store is first read.

#include "awsclient/parameter_store.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/aws/env_of.h"
#include "testing/http/httploop.h"

namespace px::awsclient {
namespace {

using testing::EnvOf;

// GetParametersByPath on loopback: `page` answers the n-th request (from 1) with the token it
// was sent; every request is counted.
struct FakeSsm {
  FakeSsm() {
    server.Post("/", [this](const httplib::Request& r, httplib::Response& w) {
      int n = ++requests;
      if (n > 5 * kMaxParameterPages) {  // a reader that never stops gets stopped here
        w.status = 400;
        w.set_content(R"({"__type":"ValidationException","message":"too many requests"})",
                      "application/x-amz-json-1.1");
        return;
      }
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      std::string token = body.is_object() ? body.value("NextToken", "") : "";
      w.set_content(page(n, token), "application/x-amz-json-1.1");
    });
    port = server.bind_to_any_port("127.0.0.1");
    loop.Start(server);
  }
  ~FakeSsm() { loop.Stop(); }
  Getenv env() const {
    return EnvOf({{"AWS_REGION", "eu-north-1"},
                  {"AWS_ACCESS_KEY_ID", "AKIDTEST"},
                  {"AWS_SECRET_ACCESS_KEY", "test-secret"},
                  {"AWS_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(port)},
                  {"AWS_EC2_METADATA_DISABLED", "true"}});
  }
  std::function<std::string(int, const std::string&)> page;
  std::atomic<int> requests{0};
  httplib::Server server;
  httploop::Loop loop;
  int port = 0;
};

std::string answer(const std::string& token, const std::string& name = "") {
  nlohmann::json j = {{"Parameters", nlohmann::json::array()}};
  if (!name.empty()) {
    j["Parameters"].push_back({{"Name", "/px/" + name}, {"Type", "String"}, {"Value", "v"}});
  }
  if (!token.empty()) j["NextToken"] = token;
  return j.dump();
}

Result<std::map<std::string, std::string>> readAll(const Getenv& env, const std::string& prefix) {
  auto store = NewSsmParameterStore(env);
  if (!store.ok()) return store.error();
  return config::ReadParameterStore(store->get(), prefix);
}

TEST(SsmParameterStore, FollowsTokensAcrossEmptyPagesUntilTheLastPage) {
  FakeSsm ssm;
  ssm.page = [](int n, const std::string& token) {
    if (n == 1) return answer("t+1/=", "a");
    if (n == 2 && token == "t+1/=") return answer("t2");  // empty, with a token
    if (n == 3 && token == "t2") return answer("", "b");
    return std::string(R"({"__type":"ValidationException","message":"unexpected"})");
  };
  auto values = readAll(ssm.env(), "/px");
  ASSERT_TRUE(values.ok()) << values.error().Text();
  EXPECT_EQ(*values, (std::map<std::string, std::string>{{"a", "v"}, {"b", "v"}}));
  EXPECT_EQ(ssm.requests, 3);
}

TEST(SsmParameterStore, ListingThatWouldNotEndIsCutShortNamingThePath) {
  struct Case {
    const char* what;
    std::function<std::string(int, const std::string&)> page;
    int requests;
    std::string error;
  } cases[] = {
      {"same token again", [](int, const std::string&) { return answer("again", "a"); }, 2,
       "parameter store path /px/: the service repeated a NextToken after 2 pages; reading "
       "stopped"},
      {"tokens in a cycle",
       [](int n, const std::string&) {
         return answer(n % 3 == 0 ? "t1" : "t" + std::to_string(n));
       },
       3,
       "parameter store path /px/: the service repeated a NextToken after 3 pages; reading "
       "stopped"},
      {"a new token every page",
       [](int n, const std::string&) { return answer("t" + std::to_string(n)); },
       kMaxParameterPages, "parameter store path /px/: more than 1000 pages; reading stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSsm ssm;
    ssm.page = c.page;
    auto values = readAll(ssm.env(), "/px/");
    ASSERT_FALSE(values.ok());
    EXPECT_EQ(values.error().Text(), c.error);
    EXPECT_EQ(ssm.requests, c.requests);
  }
}

// Each path is a listing of its own: the second path may hand back the tokens of the first.
TEST(SsmParameterStore, TokensOfOnePathDoNotCountForTheNext) {
  FakeSsm ssm;
  ssm.page = [](int n, const std::string&) {
    return n % 2 == 1 ? answer("shared", "p" + std::to_string(n)) : answer("");
  };
  auto values = readAll(ssm.env(), "/px/a,/px/b");
  ASSERT_TRUE(values.ok()) << values.error().Text();
  EXPECT_EQ(values->size(), 2u);
  EXPECT_EQ(ssm.requests, 4);
}

// Making the store looks for nothing; the first read finds no region and says so.
TEST(SsmParameterStore, RegionIsLookedForAtTheFirstRead) {
  auto env = EnvOf({{"AWS_EC2_METADATA_DISABLED", "true"}, {"HOME", "/nonexistent"}});
  auto store = NewSsmParameterStore(env);
  ASSERT_TRUE(store.ok());
  auto page = (*store)->GetParametersByPath("/px/", true, "");
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().Text(),
            "Failed to create ssm client: no AWS region: set AWS_REGION or a region in the shared "
            "config file");
}

}  // namespace
}  // namespace px::awsclient
