// The calls on the wire against a loopback service: bodies, signed headers, endpoints,
// retries of throttling and server errors, refreshed credentials, secrets kept out of errors.

#include "awsclient/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "awsclient/imds.h"
#include "core/clock/manual_clock.h"
#include "testing/aws/env_of.h"
#include "testing/base/read_file.h"
#include "testing/base/temp_dir.h"
#include "testing/http/httploop.h"

namespace px::awsclient {
namespace {

using testing::EnvOf;

std::string answer(const std::string& name) {
  return testing::ReadFile("testdata/responses/" + name);
}

// Hands out the current token and swaps it on Invalidate, so the token in a later request shows
// whether the client really fetched its credentials again.
struct StaticCredentials : CredentialsProvider {
  Result<Credentials> Retrieve() override {
    Credentials c{"AKID", "the-secret-key", token, {}, "test"};
    return c;
  }
  void Invalidate() override {
    invalidated++;
    token = "fresh-token";
  }
  std::string token = "old-token-value";
  int invalidated = 0;
};

// One service on loopback; `reply` answers each request, and every request is kept.
struct FakeService {
  struct Seen {
    std::string body;
    std::map<std::string, std::string> headers;
  };
  // The handler captures `this` and calls `reply`, so a test must set `reply` before its first
  // request, and the object must stay where it was built.
  FakeService() {
    server.Post("/", [this](const httplib::Request& r, httplib::Response& w) {
      Seen s{r.body, {}};
      // The copy keeps one value per name and, unlike httplib's own header map, is case-sensitive:
      // tests must spell names just as the client sends them.
      for (const auto& [k, v] : r.headers) s.headers[k] = v;
      int n;
      {
        // The request is stored and numbered under one lock, so `n` is its place in `seen`,
        // starting at 1. `reply` runs after the lock is released and may therefore call
        // Requests().
        std::lock_guard<std::mutex> l(mu);
        seen.push_back(s);
        n = static_cast<int>(seen.size());
      }
      reply(n, r, w);
    });
    // Binding comes before the loop starts, so the port is known and Url() can be used as soon as
    // the constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    loop.Start(server);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::vector<Seen> Requests() {
    // Returns a copy made under the lock, because the handler appends on the server's side while
    // the test reads.
    std::lock_guard<std::mutex> l(mu);
    return seen;
  }
  std::function<void(int, const httplib::Request&, httplib::Response&)> reply;
  httplib::Server server;
  // Declared after `server`, so it is destroyed first, while the server it runs still exists.
  httploop::Loop loop;
  int port = 0;
  std::mutex mu;
  std::vector<Seen> seen;
};

struct ClientTest : ::testing::Test {
  // The fixture's own service is the endpoint only when `env` is empty; a test that passes
  // variables must name its endpoint among them. Clients made here share the fixture's credentials
  // and clock, so invalidations and waits add up across them.
  Client make(std::map<std::string, std::string> env = {}) {
    if (env.empty()) env = {{"AWS_ENDPOINT_URL", svc.Url()}};
    ClientOptions o;
    o.env = EnvOf(env);
    o.credentials = creds;
    o.clock = &clock;
    // The draw is the top of each window.
    o.jitter = [] { return 1.0; };
    return Client("us-west-2", o);
  }
  // Signs at a fixed time; its waits are recorded, not spent.
  struct RecordingClock : clock::ManualClock {
    explicit RecordingClock(ClientTest* t)
        : ManualClock(std::chrono::system_clock::from_time_t(1440938160)), test(t) {}
    void SleepUntil(clock::MonoTime deadline) override {
      // The clock is not moved forward, so the deadline minus the current time is exactly the wait
      // that was asked for.
      test->waits.push_back(deadline - Monotonic());
      // Runs after the wait is recorded, so a hook can tell which wait it is in from waits.size().
      if (test->onSleep) test->onSleep();
    }
    ClientTest* test;
  };
  std::vector<std::chrono::nanoseconds> waits;
  std::function<void()> onSleep;
  // Holds a pointer to the fixture and reaches `waits` and `onSleep` through it; both are declared
  // earlier and so outlive the clock.
  RecordingClock clock{this};
  FakeService svc;
  std::shared_ptr<StaticCredentials> creds = std::make_shared<StaticCredentials>();
};

TEST_F(ClientTest, ListMetricsRequestIsSignedForTheService) {
  svc.reply = [](int, const httplib::Request&, httplib::Response& w) {
    w.set_content(answer("cloudwatch-list-metrics-page1.xml"), "text/xml");
  };
  Client c = make();
  // The page token holds characters that mean something in a form body: '+', '/' and '=' must
  // arrive as %2B, %2F and %3D.
  auto page = c.ListMetrics("AWS/EC2", {{"InstanceId", "i-1"}}, "A+b/c=");
  ASSERT_TRUE(page.ok()) << page.error().Text();
  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body,
            "Action=ListMetrics&Version=2010-08-01&Namespace=AWS%2FEC2&Dimensions.member.1.Name="
            "InstanceId&Dimensions.member.1.Value=i-1&NextToken=A%2Bb%2Fc%3D");
  // Refers into the local copy. Looking up a header that was not sent yields an empty string, so
  // the comparisons below fail rather than crash.
  auto& h = seen[0].headers;
  EXPECT_EQ(h["Content-Type"], "application/x-www-form-urlencoded; charset=utf-8");
  // The fixture's fixed clock, 1440938160 seconds after the epoch, written in the form the
  // signature uses.
  EXPECT_EQ(h["X-Amz-Date"], "20150830T123600Z");
  EXPECT_EQ(h["X-Amz-Security-Token"], "old-token-value");
  EXPECT_EQ(h["Host"], "127.0.0.1:" + std::to_string(svc.port));
  // rfind from position 0 is a test for a prefix. The scope and the list of signed headers are
  // pinned, the signature's value is not.
  EXPECT_EQ(h["Authorization"].rfind(
                "AWS4-HMAC-SHA256 Credential=AKID/20150830/us-west-2/monitoring/aws4_request, "
                "SignedHeaders=content-type;host;x-amz-date;x-amz-security-token, Signature=",
                0),
            0u)
      << h["Authorization"];
}

TEST_F(ClientTest, EveryCallHasItsShape) {
  svc.reply = [](int, const httplib::Request& r, httplib::Response& w) {
    // The form bodies name their operation, the JSON body does not, so the parameter call is the
    // one that reaches the last branch.
    if (r.body.find("GetMetricStatistics") != std::string::npos) {
      w.set_content(answer("cloudwatch-get-metric-statistics.xml"), "text/xml");
    } else if (r.body.find("DescribeTags") != std::string::npos) {
      w.set_content(answer("ec2-describe-tags.xml"), "text/xml");
    } else {
      w.set_content(answer("ssm-get-parameters-by-path-page2.json"), "application/x-amz-json-1.1");
    }
  };
  Client c = make();
  // The two times are 600 seconds apart and appear in the body as 12:26 and 12:36.
  StatisticsRequest req{"AWS/EC2",
                        "CPUCreditUsage",
                        {{"InstanceId", "i-1"}},
                        std::chrono::system_clock::from_time_t(1440937560),
                        std::chrono::system_clock::from_time_t(1440938160),
                        60,
                        {"SampleCount", "Sum", "Minimum", "Maximum"}};
  ASSERT_TRUE(c.GetMetricStatistics(req).ok());
  ASSERT_TRUE(c.DescribeTags("resource-id", {"i-1"}).ok());
  ASSERT_TRUE(c.GetParametersByPath("/a/b/", true, "tok").ok());
  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body,
            "Action=GetMetricStatistics&Version=2010-08-01&Namespace=AWS%2FEC2&MetricName="
            "CPUCreditUsage&Dimensions.member.1.Name=InstanceId&Dimensions.member.1.Value=i-1&"
            "StartTime=2015-08-30T12%3A26%3A00Z&EndTime=2015-08-30T12%3A36%3A00Z&Period=60&"
            "Statistics.member.1=SampleCount&Statistics.member.2=Sum&Statistics.member.3=Minimum&"
            "Statistics.member.4=Maximum");
  EXPECT_EQ(
      seen[1].body,
      "Action=DescribeTags&Version=2016-11-15&Filter.1.Name=resource-id&Filter.1.Value.1=i-1");
  // EC2 signs under its own service name, although all three calls reach the same endpoint here.
  EXPECT_NE(seen[1].headers["Authorization"].find("/us-west-2/ec2/aws4_request"),
            std::string::npos);
  // nlohmann::json keeps object keys sorted, so NextToken comes first although it is added last.
  EXPECT_EQ(seen[2].body, R"({"NextToken":"tok","Path":"/a/b/","WithDecryption":true})");
  EXPECT_EQ(seen[2].headers["X-Amz-Target"], "AmazonSSM.GetParametersByPath");
  EXPECT_EQ(seen[2].headers["Content-Type"], "application/x-amz-json-1.1");
  // The target header selects the operation, so it must be among the signed headers too.
  EXPECT_NE(seen[2].headers["Authorization"].find("SignedHeaders=content-type;host;x-amz-date;"
                                                  "x-amz-security-token;x-amz-target"),
            std::string::npos);
}

TEST_F(ClientTest, ThrottlingAndServerErrorsAreRetriedThenReported) {
  using std::chrono::seconds;
  // Each case scripts the service's answers and states how many requests the client should make of
  // them. The JSON throttling body shows the limit of code matching: ListMetrics reads errors as
  // XML, finds no code in it, and a 400 without a known code is final after one request. A 200
  // with a broken body is final as well, since it fails in the reader after send has returned.
  struct Case {
    std::vector<std::pair<int, std::string>> answers;  // status and body per attempt
    bool ok;
    std::size_t requests;
    const char* errorPart;
  } cases[] = {
      {{{400, answer("error-query-cloudwatch-throttling.xml")},
        {503, "busy"},
        {200, answer("cloudwatch-list-metrics-empty.xml")}},
       true,
       3,
       ""},
      // Too many requests, in a shape the client does not know.
      {{{429, ""}, {200, answer("cloudwatch-list-metrics-empty.xml")}}, true, 2, ""},
      {{{400, answer("error-json-throttling.json")},
        {200, answer("cloudwatch-list-metrics-empty.xml")}},
       false,
       1,
       "ListMetrics: unexpected"},
      {{{500, "x"}, {500, "x"}, {500, "x"}}, false, 3, "unexpected answer (status 500"},
      {{{400, answer("error-query-cloudwatch-invalid-parameter.xml")}},
       false,
       1,
       "ListMetrics: InvalidParameterValue: "},
      {{{403, answer("error-query-signature-does-not-match.xml")}},
       false,
       1,
       "SignatureDoesNotMatch"},
      {{{200, "<ListMetricsResponse><ListMetricsResult><Metrics>"}}, false, 1, "malformed XML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorPart);
    waits.clear();
    // A service per case, so that the request count and the answer number start afresh.
    FakeService svc2;
    svc2.reply = [&c](int n, const httplib::Request&, httplib::Response& w) {
      // Request n takes entry n - 1. The index stops at the last entry, so a surplus request gets
      // an answer and shows up in the count instead of reading past the end.
      const auto& a = c.answers[std::min<std::size_t>(n - 1, c.answers.size() - 1)];
      w.status = a.first;
      w.set_content(a.second, "text/xml");
    };
    // The general override points at port 1, where no service is expected. A case can thus succeed
    // only if the CloudWatch variable takes precedence.
    Client cl = make(
        {{"AWS_ENDPOINT_URL_CLOUDWATCH", svc2.Url()}, {"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}});
    auto r = cl.ListMetrics("AWS/EC2", {}, "");
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().Text());
    EXPECT_EQ(svc2.Requests().size(), c.requests);
    if (!c.ok) {
      EXPECT_NE(r.error().Text().find(c.errorPart), std::string::npos) << r.error().Text();
    }
    // Full jitter on a scale of seconds: windows of 1 s, then 2 s.
    std::vector<std::chrono::nanoseconds> want;
    // There is one wait fewer than there are requests. Three requests give 1 << 0 and 1 << 1, that
    // is 1 s and 2 s, exact because the fixture's jitter draws 1.0.
    for (std::size_t i = 1; i < c.requests; i++) want.push_back(seconds(1 << (i - 1)));
    EXPECT_EQ(waits, want);
  }
}

TEST_F(ClientTest, ConnectionFailuresAreRetried) {
  // Nobody listens at first; the service comes up during the wait before the second attempt.
  const int port = [] {
    // Lets the system pick a port, then closes it again, which leaves a number that refuses
    // connections until `late` binds it.
    httplib::Server probe;
    int p = probe.bind_to_any_port("127.0.0.1");
    httploop::Loop running;  // stopping a running server closes its socket
    running.Start(probe);
    running.Stop();
    return p;
  }();
  httplib::Server late;
  late.Post("/", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(answer("ec2-describe-tags.xml"), "text/xml");
  });
  httploop::Loop loop;
  // Runs on the client's own thread inside its wait, so the service is bound before the second
  // attempt starts.
  onSleep = [&] {
    if (waits.size() == 1) {
      ASSERT_TRUE(late.bind_to_port("127.0.0.1", port));
      loop.Start(late);
    }
  };
  Client c = make({{"AWS_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(port)}});
  auto tags = c.DescribeTags("resource-id", {"i-1"});
  ASSERT_TRUE(tags.ok()) << tags.error().Text();
  EXPECT_EQ(tags->size(), 4u);
  // One wait means that the first attempt failed and the second got through.
  EXPECT_EQ(waits.size(), 1u);

  // Still down after every attempt: the connection's error, after two waits.
  waits.clear();
  // The hook has to go: with `waits` cleared, the next first wait would make it try to bind `late`
  // again.
  onSleep = nullptr;
  Client down = make({{"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}});
  auto r = down.DescribeTags("resource-id", {"i-1"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("DescribeTags: Post \"http://127.0.0.1:1/\": dial tcp"),
            std::string::npos)
      << r.error().Text();
  // Three attempts have two waits between them; the last failure is returned without sleeping.
  EXPECT_EQ(waits.size(), 2u);
}

TEST_F(ClientTest, AnswersAreCutOffAtTheirLimitWhileTheyArrive) {
  // 8 MiB, announced or chunked: refused once past 1 MiB, without reading the rest.
  const std::string big(8 << 20, '[');
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "announced");
    waits.clear();
    svc.reply = [&](int, const httplib::Request&, httplib::Response& w) {
      if (!chunked) {
        w.set_content(big, "application/x-amz-json-1.1");
        return;
      }
      // A chunked answer announces no length, so the limit has to be enforced by counting what
      // arrives.
      w.set_chunked_content_provider(
          "application/x-amz-json-1.1",
          [&big, sent = std::size_t(0)](std::size_t, httplib::DataSink& sink) mutable {
            // `sent` belongs to this one answer, so each retry is served from the start. The text
            // is exactly 128 pieces of 64 KiB, so the last write ends at its end.
            if (sent >= big.size()) {
              sink.done();
              return true;
            }
            sink.write(big.data() + sent, 64 << 10);
            sent += 64 << 10;
            return true;
          });
    };
    Client c = make();
    auto r = c.GetParametersByPath("/p/", true, "");
    ASSERT_FALSE(r.ok());
    // The limit in the text is 1 << 20. A refused answer counts as a failed attempt like a lost
    // connection, so this error comes after the attempts are used up.
    EXPECT_NE(r.error().Text().find("answer body larger than 1048576 bytes"), std::string::npos)
        << r.error().Text();
  }
  // The largest real answers are well inside it: 1,440 datapoints.
  std::string points = "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints>";
  // A member is 210 bytes long, so 1,440 of them, one per minute for a day, make about 302,000
  // bytes, less than a third of the limit.
  for (int i = 0; i < 1440; i++) {
    points +=
        "<member><Timestamp>2015-08-30T12:36:00Z</Timestamp><SampleCount>60.0</SampleCount>"
        "<Unit>Percent</Unit><Minimum>0.123456789012345</Minimum><Maximum>99.12345678901234"
        "</Maximum><Sum>1234.56789012345</Sum></member>";
  }
  points +=
      "</Datapoints><Label>CPUUtilization</Label></GetMetricStatisticsResult>"
      "</GetMetricStatisticsResponse>";
  svc.reply = [&](int, const httplib::Request&, httplib::Response& w) {
    w.set_content(points, "text/xml");
  };
  Client c = make();
  // The service ignores the request's content, so the dimensions and times can stay empty.
  auto got = c.GetMetricStatistics({"AWS/EC2", "CPUUtilization", {}, {}, {}, 60, {"Sum"}});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->size(), 1440u);
}

TEST(RetryBackoff, FullJitterDoublingUpToTheCap) {
  ClientOptions o;  // the defaults: 1 s doubling, at most 20 s
  using std::chrono::milliseconds;
  // Retry 3 has a window of 4 s, and half of it is 2 s. Retry 6 would reach 32 s and is cut to 20
  // s. Retry 60 shows that doubling stops at the cap instead of overflowing.
  struct Case {
    int retry;
    double draw;
    milliseconds want;
  } cases[] = {{1, 1.0, milliseconds(1000)},  {1, 0.0, milliseconds(0)},
               {1, 0.25, milliseconds(250)},  {2, 1.0, milliseconds(2000)},
               {3, 0.5, milliseconds(2000)},  {5, 1.0, milliseconds(16000)},
               {6, 1.0, milliseconds(20000)}, {60, 1.0, milliseconds(20000)}};
  for (const Case& c : cases) {
    EXPECT_EQ(RetryBackoff(o, c.retry, c.draw), c.want) << c.retry << " " << c.draw;
  }
  // Pins the default that the request and wait counts in the retry tests rest on.
  EXPECT_EQ(o.maxAttempts, 3);
}

TEST_F(ClientTest, ExpiredCredentialsAreRefreshedOnceAndSecretsNeverQuoted) {
  svc.reply = [](int n, const httplib::Request& r, httplib::Response& w) {
    w.status = 400;
    std::string token = r.get_header_value("X-Amz-Security-Token");
    // Echoes the token the request carried, so the second answer quotes "fresh-token". The final
    // error must therefore be redacted with the refreshed credentials, not the first ones.
    w.set_content(R"({"__type":"ExpiredTokenException","message":"token )" + token +
                      R"( expired; secret the-secret-key"})",
                  "application/x-amz-json-1.1");
  };
  Client c = make();
  auto r = c.GetParametersByPath("/p/", true, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(creds->invalidated, 1);
  // The first answer triggers the refresh and the second ends the call, because an expiry code
  // with status 400 is not retried any further.
  EXPECT_EQ(svc.Requests().size(), 2u);
  EXPECT_EQ(svc.Requests()[1].headers["X-Amz-Security-Token"], "fresh-token");
  EXPECT_EQ(r.error().Text().find("fresh-token"), std::string::npos) << r.error().Text();
  EXPECT_EQ(r.error().Text().find("the-secret-key"), std::string::npos) << r.error().Text();
  // Redaction must leave the error code readable, or the cause would be lost along with the
  // secrets.
  EXPECT_NE(r.error().Text().find("ExpiredTokenException"), std::string::npos);
}

TEST(Endpoints, ServiceAndRegionRules) {
  auto env = EnvOf({{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:5/"}});
  // The override loses its trailing slash. It applies to SSM alone, so the EC2 line below gets the
  // regional address.
  EXPECT_EQ(ServiceEndpoint(env, "ssm", "SSM", "eu-west-1"), "http://127.0.0.1:5");
  EXPECT_EQ(ServiceEndpoint(env, "ec2", "EC2", "eu-west-1"), "https://ec2.eu-west-1.amazonaws.com");
  EXPECT_EQ(ServiceEndpoint(EnvOf({}), "monitoring", "CLOUDWATCH", "cn-north-1"),
            "https://monitoring.cn-north-1.amazonaws.com.cn");
  EXPECT_TRUE(ValidRegion("us-east-1"));
  // In turn: nothing at all, characters that would end or change the host name, a space, and
  // upper-case letters.
  for (const char* bad : {"", "evil.example.com/", "us east", "US-EAST-1"})
    EXPECT_FALSE(ValidRegion(bad));

  const px::testing::TempDir dir;
  std::string config = dir.Join("aws-config");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before DiscoverRegion reads it.
  std::ofstream(config) << "[default]\nregion = eu-west-3\n[profile other]\nregion=ap-south-1\n";
  // The cases follow the order of precedence: AWS_REGION over AWS_DEFAULT_REGION, either variable
  // over the file, and within the file the profile that AWS_PROFILE selects. An unknown profile
  // does not fall back to the default one.
  struct Case {
    std::map<std::string, std::string> env;
    const char* region;  // nullptr: an error
  } cases[] = {
      {{{"AWS_REGION", "r1"}, {"AWS_DEFAULT_REGION", "r2"}}, "r1"},
      {{{"AWS_DEFAULT_REGION", "r2"}, {"AWS_CONFIG_FILE", config}}, "r2"},
      {{{"AWS_CONFIG_FILE", config}}, "eu-west-3"},
      {{{"AWS_CONFIG_FILE", config}, {"AWS_PROFILE", "other"}}, "ap-south-1"},
      {{{"AWS_CONFIG_FILE", config}, {"AWS_PROFILE", "none"}}, nullptr},
      {{{"HOME", "/nonexistent"}}, nullptr},
  };
  ImdsOptions off;
  // With the metadata service off, a lookup that finds nothing ends in an error without a network
  // request, so the result does not depend on the machine running the test.
  off.disabled = true;
  Imds imds(off);
  for (const Case& c : cases) {
    auto r = DiscoverRegion(EnvOf(c.env), &imds);
    if (c.region == nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().Text().find("no AWS region"), std::string::npos);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.region);
    }
  }
}

}  // namespace
}  // namespace px::awsclient
