// Tag synchronisation against a fake EC2 and the API test server: the tag pattern, merge and
// mirror bodies, unchanged tags sent once, the give-up rule and the single mirror pass.

#include "hoststat/aws/tags/tags.h"

#include <gtest/gtest.h>

#include "core/clock/manual_clock.h"
#include "testing/base/log_capture.h"
#include "testing/http/api_server.h"

namespace px::aws::tags {
namespace {

using Clock = std::chrono::system_clock;

// Plays back `script` one entry per call and repeats the last entry once the calls outnumber it. A
// test must fill `script` before the first call, because the index is worked out from its size
// minus one.
struct FakeEc2 : awsclient::EC2API {
  Result<std::vector<awsclient::TagDescription>> DescribeTags(
      const std::string& filter, const std::vector<std::string>& values) override {
    // Recorded before the lookup, so `asked.size() - 1` is this call's zero-based number and
    // failed calls count too.
    asked.push_back(filter + ":" + (values.empty() ? "" : values[0]));
    std::size_t n = std::min(asked.size() - 1, script.size() - 1);
    // An unset entry is a failed call; an empty vector is a successful call that found no tags.
    if (!script[n]) return Error("RequestLimitExceeded: slow down");
    return *script[n];
  }
  std::vector<std::optional<std::vector<awsclient::TagDescription>>> script;
  std::vector<std::string> asked;
};

// The resource ID matches the InstanceID that the fixture's identity returns.
std::vector<awsclient::TagDescription> tagsOf(std::vector<std::pair<std::string, std::string>> kv) {
  std::vector<awsclient::TagDescription> out;
  for (auto& [k, v] : kv) out.push_back({"i-9", "instance", k, v});
  return out;
}

struct TagsTest : ::testing::Test {
  void SetUp() override { api_client::SetBaseURL(server.BaseURL()); }

  clock::ManualClock clock{clock::WallTime(std::chrono::seconds(1000))};

  // The callbacks capture the fixture, so they must not outlive it. `openEc2` hands out the same
  // fake each time, which keeps the script position and `asked` across reopenings.
  TagsDeps deps() {
    TagsDeps d;
    d.getIdentity = [this]() -> Result<IdentityDocument> {
      if (noIdentity) return Error(kNotOnEc2);
      IdentityDocument doc;
      doc.InstanceID = "i-9";
      doc.Region = "us-east-2";
      return doc;
    };
    d.openEc2 = [this](const std::string&) { return std::shared_ptr<awsclient::EC2API>(ec2); };
    d.clock = &clock;
    d.printLine = [this](const std::string& l) { printed.push_back(l); };
    return d;
  }
  // Queues one tick per second, closes the queue, then runs the monitor on the test's own thread.
  // Nothing receives while the ticks are sent, so `count` must fit the queue's capacity of 500.
  // Closing the queue also limits a test to one run.
  void run(const std::string& mode, std::chrono::seconds interval, int firstTick, int count) {
    for (int i = 0; i < count; i++) ticks.Send(Clock::from_time_t(firstTick + i));
    ticks.Close();
    MonitorEC2Tags(77, ticks, *client, mode, interval, deps());
  }

  testing::LogCapture sink;
  testing::TestServer server;
  std::shared_ptr<api_client::Client> client = [] {
    auto c = api_client::NewClient("tok");
    // Bodies are compared as plain text, so they must not be compressed.
    c->SetGzip(false);
    return c;
  }();
  std::shared_ptr<FakeEc2> ec2 = std::make_shared<FakeEc2>();
  chan::Chan<polytick::Tick> ticks{500};
  std::vector<std::string> printed;
  bool noIdentity = false;
};

TEST(TagPattern, AcceptedAndSkipped) {
  // "k" shows that a tag without "=" passes, while "owner=" below, with an empty value, does not.
  for (const char* ok : {"env=prod", "a.b:c_d#e-f=G.1", "k", "x=y"})
    EXPECT_TRUE(AcceptedTag(ok)) << ok;
  for (const char* bad : {"Name=web 1", "owner=", "=v", "Cost Center=x", "a=b/c", "a=b+c",
                          "caf\xc3\xa9=1", "a=b=c", ""}) {
    EXPECT_FALSE(AcceptedTag(bad)) << bad;
  }
}

TEST_F(TagsTest, ParseSkipsAndCountsRefusedTags) {
  auto set = parseAWSTags(tagsOf({{"env", "prod"}, {"team", "db"}, {"Name", "web 1"}}), "merge");
  const auto& p = std::get<api_client::TagsPayload>(set);
  ASSERT_TRUE(p.Additions);
  ASSERT_EQ(p.Additions->size(), 2u);
  EXPECT_EQ((*p.Additions)[1].Key, "team");
  EXPECT_FALSE(p.Removals);
  std::string log = sink->Text();
  EXPECT_NE(log.find("tag Name=web 1 skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("total tag(s) skipped:1"), std::string::npos) << log;
  // The mode picks the variant's alternative; `std::get` throws if the wrong one was built.
  auto mirror = parseAWSTags(tagsOf({{"env", "prod"}, {"owner", ""}}), "mirror");
  EXPECT_EQ(std::get<std::vector<std::string>>(mirror), std::vector<std::string>{"env=prod"});
}

TEST_F(TagsTest, EqualityIsInOrderAndIgnoresRemovals) {
  api_client::TagsPayload a{std::vector<api_client::Tag>{{"a", "1"}, {"b", "2"}}, std::nullopt};
  api_client::TagsPayload b{std::vector<api_client::Tag>{{"a", "1"}, {"b", "2"}},
                            std::vector<std::string>{"x"}};
  api_client::TagsPayload c{std::vector<api_client::Tag>{{"b", "2"}, {"a", "1"}}, std::nullopt};
  EXPECT_TRUE(equalTagPayload(a, b));
  EXPECT_FALSE(equalTagPayload(a, c));
  // The same tags held as the other kind of set count as different.
  EXPECT_FALSE(equalTagPayload(a, std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(equalTagPayload(std::vector<std::string>{"a=1"}, std::vector<std::string>{"a=1"}));
  EXPECT_FALSE(equalTagPayload(std::vector<std::string>{"a=1"}, std::vector<std::string>{"a=2"}));
}

TEST_F(TagsTest, MergeSendsChangesOnlyAndInOrder) {
  auto t1 = tagsOf({{"env", "prod"}, {"team", "db"}, {"Name", "web 1"}});
  auto t2 = tagsOf({{"team", "db"}, {"env", "prod"}});
  // Four fetches give two requests: the first t1 is sent, the second equals it, t2 holds the same
  // pairs in another order and so counts as a change, and the empty list sends nothing.
  ec2->script = {t1, t1, t2, std::vector<awsclient::TagDescription>{}};
  run("merge", std::chrono::seconds(0), 1000, 4);
  EXPECT_EQ(ec2->asked, std::vector<std::string>(4, "resource-id:i-9"));
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/api/v2/hosts/77/tags");
  EXPECT_EQ(seen[0].body,
            "{\"additions\":[{\"key\":\"env\",\"value\":\"prod\"},{\"key\":\"team\",\"value\":"
            "\"db\"}],\"removals\":null}\n");
  EXPECT_NE(seen[1].body.find("{\"key\":\"team\",\"value\":\"db\"},{\"key\":\"env\""),
            std::string::npos);
  EXPECT_NE(sink->Text().find("updated tags with value: [env=prod team=db]"), std::string::npos)
      << sink->Text();
}

// The single pass ends on a successful fetch, even when the API refuses the update: five ticks are
// queued, yet one fetch and one request are made.
TEST_F(TagsTest, MirrorWithNoIntervalSyncsOnceAndReportsRefusals) {
  server.Answer([](const httplib::Request&, httplib::Response& w) { w.status = 403; });
  ec2->script = {tagsOf({{"env", "prod"}, {"k", "v"}})};
  run("mirror", std::chrono::seconds(0), 1000, 5);
  EXPECT_EQ(ec2->asked.size(), 1u);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/v2/hosts/77");
  EXPECT_EQ(seen[0].body, "{\"Tags\":[\"env=prod\",\"k=v\"]}\n");
  EXPECT_NE(sink->Text().find("can't update cloud tags"), std::string::npos) << sink->Text();
}

TEST_F(TagsTest, IntervalAndGiveUpRule) {
  // Interval 10 s from now (1000): fetches at 1010, 1020, ...; two failures, a success, then
  // three failures end the task.
  std::optional<std::vector<awsclient::TagDescription>> fail;
  // The success at the third fetch resets the failure count; otherwise the fourth fetch would be
  // the third failure and end the run.
  ec2->script = {fail, fail, tagsOf({{"a", "b"}}), fail, fail, fail, tagsOf({{"c", "d"}})};
  // Ticks run from 1000 to 1199, enough for far more than six fetches, so the give-up rule ends
  // the run and not the closed queue.
  run("merge", std::chrono::seconds(10), 1000, 200);
  EXPECT_EQ(ec2->asked.size(), 6u);
  // Two failures before the success and three after it, one printed line each.
  EXPECT_EQ(printed.size(), 5u);
  EXPECT_EQ(printed[0], "RequestLimitExceeded: slow down");
  EXPECT_NE(sink->Text().find("Maximum error reattempts reached[3]. Exiting."), std::string::npos);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(TagsTest, NoIdentityEndsAtOnce) {
  noIdentity = true;
  // A fetch would succeed here, so an empty `asked` shows that the missing identity alone stopped
  // the task.
  ec2->script = {tagsOf({{"a", "b"}})};
  run("merge", std::chrono::seconds(0), 1000, 3);
  EXPECT_TRUE(ec2->asked.empty());
  EXPECT_NE(sink->Text().find("EC2 GetInstanceIdentity failed: EC2 metadata not available"),
            std::string::npos);
}

}  // namespace
}  // namespace px::aws::tags
