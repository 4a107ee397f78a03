// The built agent against loopback fakes of the EC2 metadata service, CloudWatch, EC2 and
// SSM, with the dev sink as API and aggregator: the instance type as a host variable, the
// CPU credit points every second, the instance's tags in both modes, options from the
// parameter store, and a quick, quiet start off EC2; and every task of each mode, as the
// check-in names them. Each fake checks every request's signature with the verifier below,
// written apart from the agent's signer.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "support/devsink.h"
#include "support/eventually.h"
#include "support/process.h"
#include "testing/http/httploop.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// How often a wait looks again: each look reads the whole of the sink's output.
constexpr auto kPoll = 250ms;
namespace fs = std::filesystem;

const std::string kRoleKey = "ASIAE2EROLEKEY";
const std::string kRoleSecret = "e2e/role+secret=value";
const std::string kRoleSession = "e2e-session-token//+=";
const std::string kEnvKey = "AKIDE2EENV";
const std::string kEnvSecret = "e2e-env-secret";

// ---- a minimal SigV4 verifier of its own ----

std::string hexOf(const unsigned char* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; i++) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}
std::string sha256Hex(const std::string& s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return hexOf(md, sizeof md);
}
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &n);
  return std::string(reinterpret_cast<char*>(md), n);
}

struct Verified {
  std::string service;  // from the credential scope; empty when the check failed
  std::string why;
};

// Checks a POST to "/" signed for `accessKey`/`secret`: scope, signed headers (host and
// x-amz-date at least, the session token when one is sent) and the signature itself.
Verified verify(const httplib::Request& r, const std::string& accessKey,
                const std::string& secret) {
  std::smatch m;
  std::string auth = r.get_header_value("Authorization");
  static const std::regex re(
      R"(^AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([a-z0-9-]+)/([a-z0-9]+)/aws4_request, SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$)");
  if (!std::regex_match(auth, m, re)) return {"", "malformed Authorization: " + auth};
  if (m[1] != accessKey) return {"", "signed with key " + m[1].str()};
  std::string date = r.get_header_value("X-Amz-Date");
  if (date.size() != 16 || date.substr(0, 8) != m[2].str()) return {"", "bad X-Amz-Date " + date};
  std::string signedHeaders = m[5];
  std::set<std::string> names;
  std::string canonicalHeaders;
  for (std::size_t i = 0; i <= signedHeaders.size();) {
    std::size_t j = signedHeaders.find(';', i);
    if (j == std::string::npos) j = signedHeaders.size();
    std::string name = signedHeaders.substr(i, j - i);
    names.insert(name);
    canonicalHeaders += name + ":" + r.get_header_value(name) + "\n";
    i = j + 1;
  }
  for (const char* must : {"host", "x-amz-date"}) {
    if (!names.count(must)) return {"", std::string("unsigned ") + must};
  }
  if (r.has_header("X-Amz-Security-Token") && !names.count("x-amz-security-token")) {
    return {"", "unsigned session token"};
  }
  std::string canonical =
      "POST\n/\n\n" + canonicalHeaders + "\n" + signedHeaders + "\n" + sha256Hex(r.body);
  std::string scope = m[2].str() + "/" + m[3].str() + "/" + m[4].str() + "/aws4_request";
  std::string sts = "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + sha256Hex(canonical);
  std::string key = hmac(hmac(hmac(hmac("AWS4" + secret, m[2]), m[3]), m[4]), "aws4_request");
  std::string sig = hmac(key, sts);
  if (hexOf(reinterpret_cast<const unsigned char*>(sig.data()), sig.size()) != m[6]) {
    return {"", "signature does not match"};
  }
  return {m[4], ""};
}

// ---- the fakes ----

// Requests that a fake holds unanswered until it goes.
class Hold {
 public:
  ~Hold() { Release(); }
  // Called by a request's handler: counts the request, then waits for the release.
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    holding_++;
    cv_.notify_all();
    cv_.wait(l, [this] { return released_; });
  }
  // True once a request is being held.
  bool WaitHolding(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [this] { return holding_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int holding_ = 0;        // guarded by mu_
  bool released_ = false;  // guarded by mu_
};

const char kIdentityPath[] = "dynamic/instance-identity/document";
const char kRegionPath[] = "meta-data/placement/region";

// What the fakes below share: an HTTP server on a loopback port, run by a loop of its own, and
// the hold in which their handlers may keep requests. A fake sets its handlers, then calls
// serve(); its destructor calls stop() first, so that no handler runs on while the fake's own
// members go.
class FakeService {
 public:
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Hold hold;

 protected:
  void serve() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    loop_.Start(server_);
  }
  // Frees the held requests and ends the loop.
  void stop() {
    hold.Release();
    loop_.Stop();
  }
  httplib::Server server_;

 private:
  httploop::Loop loop_;
  int port_ = 0;
};

// The metadata service of one instance with a role. It never answers a request for `hold`
// (a path under /latest/, none when empty).
class FakeImds : public FakeService {
 public:
  explicit FakeImds(std::string hold = "") {
    server_.Put("/latest/api/token", [](const httplib::Request& r, httplib::Response& w) {
      if (r.get_header_value("X-aws-ec2-metadata-token-ttl-seconds").empty()) {
        w.status = 400;
        return;
      }
      w.set_content("e2e-imds-token-0123456789012345678901234567890123456789", "text/plain");
    });
    server_.Get(R"(/latest/(.*))", [this, hold](const httplib::Request& r, httplib::Response& w) {
      gets++;
      if (r.get_header_value("X-aws-ec2-metadata-token") !=
          "e2e-imds-token-0123456789012345678901234567890123456789") {
        w.status = 401;
        return;
      }
      std::string path = r.matches[1];
      if (path == hold) this->hold.Wait();
      if (path == kIdentityPath) {
        w.set_content(
            R"({"accountId":"123456789012","instanceId":"i-0e2e0e2e0e2e0e2e0","instanceType":"t3.e2e","region":"us-east-1","availabilityZone":"us-east-1a","billingProducts":null})",
            "application/json");
      } else if (path == "meta-data/iam/info") {
        w.set_content(
            R"({"Code":"Success","InstanceProfileArn":"arn:aws:iam::123456789012:instance-profile/e2e","InstanceProfileId":"AIPAE2E"})",
            "application/json");
      } else if (path == "meta-data/iam/security-credentials/") {
        w.set_content("e2e-role", "text/plain");
      } else if (path == "meta-data/iam/security-credentials/e2e-role") {
        w.set_content(R"({"Code":"Success","Type":"AWS-HMAC","AccessKeyId":")" + kRoleKey +
                          R"(","SecretAccessKey":")" + kRoleSecret + R"(","Token":")" +
                          kRoleSession + R"(","Expiration":"2099-01-01T00:00:00Z"})",
                      "application/json");
      } else {
        w.status = 404;
      }
    });
    serve();
  }
  ~FakeImds() { stop(); }
  std::atomic<int> gets{0};
};

// CloudWatch, EC2 and SSM behind one address: the service is the one the request was
// signed for. With holdStatistics, it never answers GetMetricStatistics.
class FakeAws : public FakeService {
 public:
  FakeAws(std::string key, std::string secret, bool holdStatistics = false)
      : key_(std::move(key)), secret_(std::move(secret)), holdStatistics_(holdStatistics) {
    server_.Post("/", [this](const httplib::Request& r, httplib::Response& w) { handle(r, w); });
    serve();
  }
  ~FakeAws() { stop(); }
  int Count(const std::string& what) {
    std::lock_guard<std::mutex> l(mu_);
    return counts_[what];
  }
  std::vector<std::string> Rejected() {
    std::lock_guard<std::mutex> l(mu_);
    return rejected_;
  }
  // When set, sees each signed request first ("monitoring Action=GetMetricStatistics" and its
  // count so far, from 1) and may answer it itself, returning true. Set before the agent starts.
  std::function<bool(const std::string& op, int n, httplib::Response& w)> answer;
  // GetMetricStatistics answers with throttling while set; otherwise after the delay.
  std::atomic<bool> throttleStatistics{false};
  std::atomic<int> statisticsDelayMs{0};
  std::atomic<int> statisticsAnswered{0};  // with datapoints

 private:
  void handle(const httplib::Request& r, httplib::Response& w) {
    Verified v = verify(r, key_, secret_);
    if (v.service.empty()) {
      std::lock_guard<std::mutex> l(mu_);
      rejected_.push_back(v.why);
      w.status = 403;
      w.set_content(
          "<ErrorResponse><Error><Type>Sender</Type><Code>SignatureDoesNotMatch</Code>"
          "<Message>" +
              v.why + "</Message></Error></ErrorResponse>",
          "text/xml");
      return;
    }
    std::string op = v.service == "ssm" ? r.get_header_value("X-Amz-Target")
                                        : r.body.substr(0, r.body.find('&'));
    int n;
    {
      std::lock_guard<std::mutex> l(mu_);
      n = ++counts_[v.service + " " + op];
    }
    if (answer && answer(v.service + " " + op, n, w)) return;
    if (op == "Action=ListMetrics") {
      std::string members;
      for (const char* n : {"CPUUtilization", "CPUCreditBalance", "CPUCreditUsage"}) {
        members += std::string("<member><Namespace>AWS/EC2</Namespace><MetricName>") + n +
                   "</MetricName><Dimensions><member><Name>InstanceId</Name><Value>"
                   "i-0e2e0e2e0e2e0e2e0</Value></member></Dimensions></member>";
      }
      w.set_content("<ListMetricsResponse><ListMetricsResult><Metrics>" + members +
                        "</Metrics></ListMetricsResult></ListMetricsResponse>",
                    "text/xml");
    } else if (op == "Action=GetMetricStatistics") {
      if (holdStatistics_) hold.Wait();
      if (throttleStatistics) {
        w.status = 400;
        w.set_content(
            "<ErrorResponse><Error><Type>Sender</Type><Code>Throttling</Code>"
            "<Message>Rate exceeded</Message></Error><RequestId>e2e</RequestId>"
            "</ErrorResponse>",
            "text/xml");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(statisticsDelayMs.load()));
      statisticsAnswered++;
      bool balance = r.body.find("MetricName=CPUCreditBalance") != std::string::npos;
      std::string v1 = balance ? "144.5" : "2.5E-1";
      w.set_content(
          "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints>"
          "<member><Timestamp>2020-01-01T00:00:00Z</Timestamp><SampleCount>1.0</SampleCount>"
          "<Sum>1.0</Sum><Minimum>1.0</Minimum><Maximum>1.0</Maximum></member>"
          "<member><Timestamp>2020-01-01T00:01:00Z</Timestamp><SampleCount>5.0</SampleCount>"
          "<Sum>" +
              v1 + "</Sum><Minimum>" + v1 + "</Minimum><Maximum>" + v1 +
              "</Maximum><Unit>Count</Unit></member></Datapoints></GetMetricStatisticsResult>"
              "</GetMetricStatisticsResponse>",
          "text/xml");
    } else if (op == "Action=DescribeTags") {
      std::string items;
      for (auto [k, val] : std::vector<std::pair<const char*, const char*>>{
               {"env", "prod"}, {"team", "db"}, {"Name", "web 1"}}) {
        items += std::string(
                     "<item><resourceId>i-0e2e0e2e0e2e0e2e0</resourceId><resourceType>"
                     "instance</resourceType><key>") +
                 k + "</key><value>" + val + "</value></item>";
      }
      w.set_content("<DescribeTagsResponse><tagSet>" + items + "</tagSet></DescribeTagsResponse>",
                    "text/xml");
    } else if (op == "AmazonSSM.GetParametersByPath") {
      bool second = r.body.find("\"NextToken\":\"page+2/=\"") != std::string::npos;
      if (r.body.find("\"Path\":\"/px/loop/\"") != std::string::npos) {
        // A broken answer: the same token every time.
        w.set_content(R"({"NextToken":"again+/=","Parameters":[]})", "application/x-amz-json-1.1");
      } else if (r.body.find("\"Path\":\"/px/e2e/\"") == std::string::npos) {
        w.status = 400;
        w.set_content(R"({"__type":"ValidationException","message":"unexpected path"})",
                      "application/x-amz-json-1.1");
      } else if (!second) {
        w.set_content(
            R"({"NextToken":"page+2/=","Parameters":[{"Name":"/px/e2e/max-processes","Type":"String","Value":"9","Version":1}]})",
            "application/x-amz-json-1.1");
      } else {
        w.set_content(
            R"({"Parameters":[{"Name":"/px/e2e/duplicate-event-delay","Type":"SecureString","Value":"2h0m0s","Version":2,"LastModifiedDate":1.5E9}]})",
            "application/x-amz-json-1.1");
      }
    } else {
      w.status = 400;
    }
  }

  std::string key_, secret_;
  bool holdStatistics_;
  std::mutex mu_;
  std::map<std::string, int> counts_;  // guarded by mu_
  std::vector<std::string> rejected_;  // guarded by mu_
};

// The agent against the sink with the cloud features at their defaults, and `extra` options.
std::vector<std::string> agentArgs(const DevSink& sink, const TempDir& dir,
                                   std::initializer_list<std::string> extra = {}) {
  auto args = AgentArgs(sink, dir);
  DropFlag(args, "enable-cloudwatch");
  args.insert(args.end(), extra);
  return args;
}

// An environment with no AWS settings of the machine running the tests: no keys, no files,
// no region; the metadata service as `imds` says ("" leaves it switched off).
std::map<std::string, std::string> cloudEnv(const TempDir& dir, const std::string& imds,
                                            const std::string& aws) {
  std::map<std::string, std::string> env = CleanAgentEnv();
  env.merge(std::map<std::string, std::string>{
      {"HOME", dir.Path()},
      {"USERPROFILE", ""},
      {"AWS_ACCESS_KEY_ID", ""},
      {"AWS_SECRET_ACCESS_KEY", ""},
      {"AWS_ACCESS_KEY", ""},
      {"AWS_SECRET_KEY", ""},
      {"AWS_SESSION_TOKEN", ""},
      {"AWS_SHARED_CREDENTIALS_FILE", ""},
      {"AWS_CONFIG_FILE", ""},
      {"AWS_PROFILE", ""},
      {"AWS_REGION", ""},
      {"AWS_DEFAULT_REGION", ""},
      {"AWS_ENDPOINT_URL", aws},
      {"AWS_ENDPOINT_URL_CLOUDWATCH", ""},
      {"AWS_ENDPOINT_URL_EC2", ""},
      {"AWS_ENDPOINT_URL_SSM", ""},
  });
  if (!imds.empty()) {
    env["AWS_EC2_METADATA_DISABLED"] = "";  // removed: the fake stands in
    env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = imds;
  }
  return env;
}

// The agent on an EC2 instance with a role: the instance's metadata service, AWS that takes
// the role's keys, and the sink. Env() is the agent's environment there.
class CloudInstance : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const { return cloudEnv(dir, imds.Url(), aws.Url()); }

  TempDir dir;
  FakeImds imds;
  FakeAws aws{kRoleKey, kRoleSecret};
  DevSink sink{dir};
};

int countLines(Process& p, const std::string& needle) {
  int n = 0;
  for (const auto& l : p.StdoutLines()) n += l.find(needle) != std::string::npos;
  return n;
}

TEST_F(CloudInstance, CreditMetricsEverySecondInstanceTypeAndMergedTags) {
  Process agent(
      AgentPath(),
      agentArgs(sink, dir,
                {"--enable-cloud-tags=true", "--tags-sync-mode=merge", "--cloud-tags-interval=1s"}),
      Env());

  auto vars = sink.proc->WaitForStdout("api variables PUT /api/v2/hosts/4242/variables", 30s);
  ASSERT_TRUE(vars) << sink.proc->Transcript() << agent.Transcript();
  EXPECT_NE(vars->find(R"("awsEc2InstanceType":"t3.e2e")"), std::string::npos) << *vars;

  // The eight points, with the latest datapoint's values, in three seconds running.
  const std::string names[] = {"cpu_credit_balance.count", "cpu_credit_balance.sum",
                               "cpu_credit_balance.min",   "cpu_credit_balance.max",
                               "cpu_credit_usage.count",   "cpu_credit_usage.sum",
                               "cpu_credit_usage.min",     "cpu_credit_usage.max"};
  std::map<long, std::set<std::string>> bySecond;
  std::regex re(R"(ts=(\d+) aws\.aws_ec2\.([a-z_.]+)=(\S+) type=g)");
  auto deadline = std::chrono::steady_clock::now() + 40s;
  auto threeRunning = [&] {
    for (const auto& [ts, got] : bySecond) {
      if (got.size() == 8 && bySecond.count(ts + 1) && bySecond[ts + 1].size() == 8 &&
          bySecond.count(ts + 2) && bySecond[ts + 2].size() == 8) {
        return true;
      }
    }
    return false;
  };
  while (!threeRunning() && std::chrono::steady_clock::now() < deadline) {
    sink.proc->WaitForStdout("aws.aws_ec2.", 1s);
    bySecond.clear();
    for (const auto& l : sink.proc->StdoutLines()) {
      std::smatch m;
      if (!std::regex_search(l, m, re)) continue;
      bySecond[std::stol(m[1])].insert(m[2]);
      const std::map<std::string, std::string> expected = {{"cpu_credit_balance.max", "144.5"},
                                                           {"cpu_credit_usage.count", "5"},
                                                           {"cpu_credit_usage.sum", "0.25"}};
      auto it = expected.find(m[2]);
      if (it != expected.end()) {
        EXPECT_EQ(m[3], it->second) << l;
      }
    }
    if (!threeRunning()) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(threeRunning()) << sink.proc->Transcript() << agent.Transcript();
  for (const auto& [ts, got] : bySecond) {
    for (const auto& n : got)
      EXPECT_NE(std::find(std::begin(names), std::end(names), n), std::end(names)) << n;
  }

  // Tags: the accepted ones, once, although they are read every second.
  auto tags = sink.proc->WaitForStdout("api tags PUT /api/v2/hosts/4242/tags -> 200", 20s);
  ASSERT_TRUE(tags) << sink.proc->Transcript() << agent.Transcript();
  EXPECT_NE(
      tags->find(
          R"({"additions":[{"key":"env","value":"prod"},{"key":"team","value":"db"}],"removals":null})"),
      std::string::npos)
      << *tags;
  auto reads = std::chrono::steady_clock::now() + 20s;
  while (aws.Count("ec2 Action=DescribeTags") < 3 && std::chrono::steady_clock::now() < reads) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(aws.Count("ec2 Action=DescribeTags"), 3);
  EXPECT_TRUE(agent.WaitForStderr("tag Name=web 1 skipped", 5s));
  StopAgent(agent);
  EXPECT_EQ(countLines(*sink.proc, "api tags PUT"), 1);
  EXPECT_EQ(aws.Count("monitoring Action=ListMetrics"), 1);
  EXPECT_GE(aws.Count("monitoring Action=GetMetricStatistics"), 2);
  EXPECT_TRUE(aws.Rejected().empty()) << aws.Rejected()[0];
  // No secret in the agent's output.
  for (const std::string& secret : {kRoleSecret, kRoleSession}) {
    EXPECT_EQ(agent.Transcript().find(secret), std::string::npos);
  }
}

// The agent's arguments and environment for reading its options from the fake's parameter
// store under `prefixes`: the region and the environment's keys set, the metadata service off.
struct StoreRun {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};
StoreRun parameterStoreRun(const DevSink& sink, const TempDir& dir, const std::string& awsUrl,
                           const std::string& prefixes) {
  StoreRun run{agentArgs(sink, dir), cloudEnv(dir, "", awsUrl)};
  run.args.push_back("--parameter-store-prefix=" + prefixes);
  run.env["AWS_REGION"] = "eu-north-1";
  run.env["AWS_ACCESS_KEY_ID"] = kEnvKey;
  run.env["AWS_SECRET_ACCESS_KEY"] = kEnvSecret;
  return run;
}

TEST_F(CloudInstance, MirroredTagsReplaceTheHostsList) {
  Process agent(AgentPath(),
                agentArgs(sink, dir,
                          {"--enable-cloudwatch=false", "--enable-cloud-tags=true",
                           "--tags-sync-mode=mirror", "--cloud-tags-interval=0s"}),
                Env());
  auto props = sink.proc->WaitForStdout("api host-properties PUT /api/v2/hosts/4242 -> 200", 30s);
  ASSERT_TRUE(props) << sink.proc->Transcript() << agent.Transcript();
  EXPECT_NE(props->find(R"({"Tags":["env=prod","team=db"]})"), std::string::npos) << *props;
  ASSERT_TRUE(sink.proc->WaitForStdout("api checkin", 30s));
  StopAgent(agent);
  EXPECT_EQ(aws.Count("ec2 Action=DescribeTags"), 1);  // one synchronisation, then the task ends
  EXPECT_TRUE(aws.Rejected().empty());
}

TEST(Cloud, OptionsFromTheParameterStore) {
  TempDir dir;
  FakeAws aws(kEnvKey, kEnvSecret);
  DevSink sink(dir);
  const auto [args, env] = parameterStoreRun(sink, dir, aws.Url(), "/px/e2e");
  Process agent(AgentPath(), args, env);
  auto report = sink.proc->WaitForStdout("api config-report PUT", 30s);
  ASSERT_TRUE(report) << sink.proc->Transcript() << agent.Transcript();
  EXPECT_NE(report->find(R"("max-processes":{"value":"9","source":"awsps"})"), std::string::npos)
      << *report;
  EXPECT_NE(report->find(R"("duplicate-event-delay":{"value":"2h0m0s","source":"awsps"})"),
            std::string::npos)
      << *report;
  // A point of the first tick, well after the signal handling task has begun (a signal before
  // it would end the process the usual way): SIGINT then stops it cleanly.
  ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 30s)) << agent.Transcript();
  StopAgent(agent);
  EXPECT_EQ(aws.Count("ssm AmazonSSM.GetParametersByPath"), 2);
  EXPECT_TRUE(aws.Rejected().empty());
  EXPECT_EQ(agent.Transcript().find(kEnvSecret), std::string::npos);

  // No region anywhere: the agent says why it cannot read the store.
  auto noRegion = cloudEnv(dir, "", aws.Url());
  Process failing(AgentPath(), args, noRegion);
  EXPECT_EQ(failing.Wait(30s), 1) << failing.Transcript();
  EXPECT_TRUE(failing.WaitForStderr("Failed to create ssm client: no AWS region", 1s))
      << failing.Transcript();
}

// A listing whose answer repeats its NextToken ends start-up at once, naming the path.
TEST(Cloud, ParameterStoreTokenThatRepeatsEndsStartUp) {
  TempDir dir;
  FakeAws aws(kEnvKey, kEnvSecret);
  DevSink sink(dir);
  const auto [args, env] = parameterStoreRun(sink, dir, aws.Url(), "/px/e2e,/px/loop");
  const auto started = std::chrono::steady_clock::now();
  Process agent(AgentPath(), args, env);
  const auto code = agent.Wait(30s);
  ASSERT_TRUE(code) << "still reading after 30 s: "
                    << aws.Count("ssm AmazonSSM.GetParametersByPath") << " requests\n"
                    << agent.Transcript();
  std::printf("ended %.2f s after the start\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(*code, 1) << agent.Transcript();
  EXPECT_TRUE(agent.WaitForStderr("[FATAL] pid[" + std::to_string(agent.Pid()) +
                                      "] parameter store path /px/loop/: the service repeated a "
                                      "NextToken after 2 pages; reading stopped",
                                  1s))
      << agent.Transcript();
  // Two pages of the good path, two of the broken one; the API was never asked.
  EXPECT_EQ(aws.Count("ssm AmazonSSM.GetParametersByPath"), 4);
  EXPECT_EQ(countLines(*sink.proc, "api config GET"), 0) << sink.proc->Transcript();
}

// --version answers at once whatever the parameter store: no region to be found and a
// metadata service that never answers the question do not hold it up.
TEST(Cloud, VersionDoesNotLookForTheStoresRegion) {
  TempDir dir;
  FakeImds imds(kRegionPath);
  const auto started = std::chrono::steady_clock::now();
  Process agent(AgentPath(), {"--version", "--parameter-store-prefix=/px/e2e"},
                cloudEnv(dir, imds.Url(), "http://127.0.0.1:1"));
  const auto code = agent.Wait(30s);
  ASSERT_TRUE(code) << agent.Transcript();
  std::printf("answered %.2f s after the start\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(*code, 0) << agent.Transcript();
  EXPECT_TRUE(agent.WaitForStdout("px-hoststat version 1.7.919", 1s)) << agent.Transcript();
  EXPECT_EQ(imds.gets, 0);
}

// A negative tags interval (a DescribeTags call every second) is refused before anything
// else happens, whether it comes from the command line or the environment.
TEST(Cloud, NegativeTagsIntervalIsRefused) {
  for (bool fromEnv : {false, true}) {
    SCOPED_TRACE(fromEnv ? "environment" : "command line");
    TempDir dir;
    DevSink sink(dir);
    auto args = agentArgs(sink, dir);
    args.push_back("--enable-cloud-tags=true");
    auto env = cloudEnv(dir, "", "http://127.0.0.1:1");
    if (fromEnv) {
      env["PX_CLOUD_TAGS_INTERVAL"] = "-1s";
    } else {
      args.push_back("--cloud-tags-interval=-1s");
    }
    Process agent(AgentPath(), args, env);
    EXPECT_EQ(agent.Wait(30s), 1) << agent.Transcript();
    EXPECT_TRUE(agent.WaitForStderr(
        "invalid value \"-1s\" for flag -cloud-tags-interval: must not be negative", 1s))
        << agent.Transcript();
    EXPECT_EQ(countLines(*sink.proc, "api config GET"), 0) << sink.proc->Transcript();
  }
}

// The status of `task` in every check-in the sink has seen so far, in order.
std::vector<std::string> checkinStatuses(Process& sink, const std::string& task) {
  std::vector<std::string> out;
  for (const auto& l : sink.StdoutLines()) {
    if (l.find("api checkin POST") == std::string::npos) continue;
    const std::string mark = " -> 200 ";
    auto at = l.find(mark);
    if (at == std::string::npos) continue;
    auto body = nlohmann::json::parse(l.substr(at + mark.size()), nullptr, false);
    if (!body.is_object() || !body["tasks"].is_array()) continue;
    for (const auto& t : body["tasks"]) {
      if (t.value("name", "") == task) out.push_back(t.value("status", ""));
    }
  }
  return out;
}

// The seconds of the sink's CPU credit points.
std::set<long> creditSeconds(Process& sink) {
  std::set<long> out;
  static const std::regex re(R"(ts=(\d+) aws\.aws_ec2\.cpu_credit_balance\.max=)");
  for (const auto& l : sink.StdoutLines()) {
    std::smatch m;
    if (std::regex_search(l, m, re)) out.insert(std::stol(m[1]));
  }
  return out;
}

// CloudWatch throttles the first cycle (a fleet restarting at once): the check-in says Error
// meanwhile, never that the task ended, and a later cycle brings the points.
TEST_F(CloudInstance, ThrottledFirstFetchRecoversAtALaterCycle) {
  aws.throttleStatistics = true;
  Process agent(AgentPath(), agentArgs(sink, dir), Env());
  ASSERT_TRUE(agent.WaitForStderr("EC2 error trying to fetch metrics:", 30s)) << agent.Transcript();
  // The next check-in comes within the next minute or so.
  auto sawError = [&] {
    auto st = checkinStatuses(*sink.proc, "MonitorEC2");
    return std::find(st.begin(), st.end(), "Error") != st.end();
  };
  ASSERT_TRUE(Eventually(sawError, 150s, kPoll)) << sink.proc->Transcript() << agent.Transcript();
  aws.throttleStatistics = false;
  const auto healed = std::chrono::steady_clock::now();
  // The next cycle is due 20 to 59 s after the next whole minute.
  ASSERT_TRUE(Eventually([&] { return creditSeconds(*sink.proc).size() >= 3; }, 150s, kPoll))
      << sink.proc->Transcript() << agent.Transcript();
  std::printf("points %.0f s after the throttling ended\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - healed).count());
  StopAgent(agent);
  for (const std::string& st : checkinStatuses(*sink.proc, "MonitorEC2")) {
    EXPECT_EQ(st.find("Exited"), std::string::npos) << st;
  }
  EXPECT_EQ(aws.Count("monitoring Action=ListMetrics"), 1);
  EXPECT_TRUE(aws.Rejected().empty());
}

// A slow CloudWatch answer (4 s a request, 8 s a cycle) is waited for beside the tick loop:
// the credit points go on every second and the task loses no tick.
TEST_F(CloudInstance, SlowCloudWatchAnswerLeavesNoGap) {
  Process agent(AgentPath(), agentArgs(sink, dir), Env());
  ASSERT_TRUE(Eventually([&] { return !creditSeconds(*sink.proc).empty(); }, 40s, kPoll))
      << sink.proc->Transcript() << agent.Transcript();
  aws.statisticsDelayMs = 4000;
  // The second cycle comes 20 to 59 s after the next whole minute; then a few seconds more.
  ASSERT_TRUE(Eventually([&] { return aws.statisticsAnswered >= 4; }, 150s, kPoll))
      << agent.Transcript();
  const long answered = static_cast<long>(std::time(nullptr));
  ASSERT_TRUE(Eventually(
      [&] {
        auto s = creditSeconds(*sink.proc);
        return !s.empty() && *s.rbegin() >= answered + 2;
      },
      20s, kPoll))
      << sink.proc->Transcript();
  StopAgent(agent);

  std::set<long> seconds = creditSeconds(*sink.proc);
  std::vector<long> missing;
  for (long t = *seconds.begin(); t <= *seconds.rbegin(); t++) {
    if (!seconds.count(t)) missing.push_back(t);
  }
  std::printf("credit points for %zu seconds, %zu missing\n", seconds.size(), missing.size());
  EXPECT_TRUE(missing.empty()) << "first missing second " << missing[0] << " of "
                               << *seconds.begin() << ".." << *seconds.rbegin();
  static const std::regex dropped(R"(monitorec2\.dropped_ticks=)", std::regex::icase);
  for (const auto& l : sink.proc->StdoutLines()) {
    EXPECT_FALSE(std::regex_search(l, dropped)) << l;
  }
}

TEST(Cloud, OffEc2StartUpGoesOnAtOnceWithOneDiagnosis) {
  // The metadata service switched off, and one that nobody answers at (a closed port).
  for (bool disabled : {true, false}) {
    SCOPED_TRACE(disabled ? "disabled" : "closed port");
    TempDir dir;
    DevSink sink(dir);
    auto env = cloudEnv(dir, disabled ? "" : "http://127.0.0.1:" + std::to_string(FreePort()),
                        "http://127.0.0.1:1");
    Process agent(AgentPath(), agentArgs(sink, dir), env);
    ASSERT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Startup\"", 30s)) << agent.Transcript();
    ASSERT_TRUE(sink.proc->WaitForStdout("api checkin", 30s)) << sink.proc->Transcript();
    ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 30s));
    StopAgent(agent);
    int diagnoses = 0;
    for (const auto& l : agent.StderrLines()) {
      if (l.find("EC2 GetInstanceIdentity failed: EC2 metadata not available or agent not "
                 "running within an EC2 instance") != std::string::npos) {
        diagnoses++;
      }
    }
    EXPECT_EQ(diagnoses, 1) << agent.Transcript();
    EXPECT_TRUE(agent.WaitForStderr(
        "Env diagnostics: AWS_ACCESS_KEY_ID / AWS_ACCESS_KEY not set; HOME is", 1s))
        << agent.Transcript();
    EXPECT_EQ(countLines(*sink.proc, "awsEc2InstanceType"), 0);
  }
}

// A cloud call that never returns (the metadata service's, or CloudWatch's with its 20 s
// time-out) holds up no stop: the stop's deadline of 5.5 s ends the wait for the task that
// makes it, and the process ends with its exit line.
TEST(Cloud, AHungCloudCallDoesNotHoldUpTheStop) {
  for (bool hangMetadata : {true, false}) {
    SCOPED_TRACE(hangMetadata ? "metadata" : "CloudWatch");
    TempDir dir;
    FakeImds imds(hangMetadata ? kIdentityPath : "");
    FakeAws aws(kRoleKey, kRoleSecret, /*holdStatistics=*/!hangMetadata);
    Hold& hung = hangMetadata ? imds.hold : aws.hold;
    DevSink sink(dir);
    Process agent(AgentPath(), agentArgs(sink, dir), cloudEnv(dir, imds.Url(), aws.Url()));
    ASSERT_TRUE(agent.WaitForStderr("checkin OK", 30s)) << agent.Transcript();
    ASSERT_TRUE(hung.WaitHolding(30s)) << agent.Transcript();
    // Well before the call's own time-out could free the task.
    const auto took = StopAgent(agent, 15s);
    auto exitLine = agent.WaitForStderr("exiting on interrupt [event:sent]", 1s);
    ASSERT_TRUE(exitLine) << agent.Transcript();
    std::printf("stopped %.1f s after the signal: %s\n",
                std::chrono::duration<double>(took).count(), exitLine->c_str());
  }
}

// Peak resident memory of a running process (VmHWM), in KiB; 0 when unreadable.
long peakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// For a process that has ended: the peak of the largest child this test has waited for, in
// KiB. It is a bound from above: a spawned child's count starts from the spawning test's own.
long waitedChildrenPeakKiB() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss;
}

// Sanitizer builds keep shadow memory: their figures say nothing of the agent's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr long kPeakLimitKiB = 32 * 1024;

// A throttled first fetch, in a shape the client does not know (429 without a body), is
// retried after a short wait, and the points follow.
TEST_F(CloudInstance, ThrottledFirstFetchIsRetriedThenPointsFlow) {
  aws.answer = [](const std::string& op, int n, httplib::Response& w) {
    if (op != "monitoring Action=GetMetricStatistics" || n > 1) return false;
    w.status = 429;
    return true;
  };
  Process agent(AgentPath(), agentArgs(sink, dir), Env());
  auto point = sink.proc->WaitForStdout("aws.aws_ec2.cpu_credit_balance.max=144.5", 40s);
  ASSERT_TRUE(point) << sink.proc->Transcript() << agent.Transcript();
  StopAgent(agent);
  EXPECT_GE(aws.Count("monitoring Action=GetMetricStatistics"), 3);  // the throttled one again
  EXPECT_EQ(countLines(*sink.proc, "aws.aws_ec2.cpu_credit_usage.sum=0.25"),
            countLines(*sink.proc, "aws.aws_ec2.cpu_credit_balance.max=144.5"));
  EXPECT_TRUE(aws.Rejected().empty());
}

// An assume-role profile (no keys) in the shared credentials file is passed over: the
// instance role signs the calls.
TEST_F(CloudInstance, KeylessProfilePassesToTheInstanceRole) {
  fs::create_directories(dir.Path() + "/.aws");
  std::ofstream(dir.Path() + "/.aws/credentials")
      << "[default]\nrole_arn = arn:aws:iam::123456789012:role/e2e\nsource_profile = base\n";
  Process agent(AgentPath(), agentArgs(sink, dir), Env());
  ASSERT_TRUE(sink.proc->WaitForStdout("aws.aws_ec2.cpu_credit_usage.count=5", 40s))
      << sink.proc->Transcript() << agent.Transcript();
  StopAgent(agent);
  EXPECT_GE(aws.Count("monitoring Action=ListMetrics"), 1);
  EXPECT_TRUE(aws.Rejected().empty()) << aws.Rejected()[0];
  EXPECT_EQ(agent.Transcript().find("EC2 error trying to open session"), std::string::npos)
      << agent.Transcript();
}

// 8 MiB of "[" from SSM at start-up, sent without announcing its length: refused once past
// 1 MiB, with the reason, and the agent never grows near the answer's size.
TEST(Cloud, HostileParameterStoreAnswerCostsLittleMemory) {
  TempDir dir;
  FakeAws aws(kEnvKey, kEnvSecret);
  const std::string chunk(64 << 10, '[');
  aws.answer = [&chunk](const std::string& op, int, httplib::Response& w) {
    if (op != "ssm AmazonSSM.GetParametersByPath") return false;
    w.set_chunked_content_provider(
        "application/x-amz-json-1.1",
        [&chunk, sent = std::size_t(0)](std::size_t, httplib::DataSink& sink) mutable {
          if (sent >= (8u << 20)) {
            sink.done();
          } else {
            sent += chunk.size();
            sink.write(chunk.data(), chunk.size());
          }
          return true;
        });
    return true;
  };
  DevSink sink(dir);
  const auto [args, env] = parameterStoreRun(sink, dir, aws.Url(), "/px/e2e");
  Process agent(AgentPath(), args, env);
  EXPECT_EQ(agent.Wait(60s), 1) << agent.Transcript();
  EXPECT_TRUE(agent.WaitForStderr("answer body larger than 1048576 bytes", 1s))
      << agent.Transcript();
  const long peak = waitedChildrenPeakKiB();
  std::printf("peak resident memory with an 8 MiB \"[\" answer from SSM: %ld KiB\n", peak);
  if (!kSanitized) {
    EXPECT_LT(peak, kPeakLimitKiB);
  }
}

// A valid DescribeTags page of 8 MiB: refused as it arrives, tag sync gives up after its
// three tries, everything else goes on, and memory stays small.
TEST_F(CloudInstance, HugeTagsPageCostsLittleMemory) {
  // Just under 8 MiB, the most the client once read and parsed whole.
  std::string page = "<DescribeTagsResponse><tagSet>";
  for (int i = 0; page.size() + 200 < (8u << 20); i++) {
    page +=
        "<item><resourceId>i-0e2e0e2e0e2e0e2e0</resourceId><resourceType>instance"
        "</resourceType><key>k" +
        std::to_string(i) + "</key><value>v</value></item>";
  }
  page += "</tagSet></DescribeTagsResponse>";
  aws.answer = [&page](const std::string& op, int, httplib::Response& w) {
    if (op != "ec2 Action=DescribeTags") return false;
    w.set_content(page, "text/xml");
    return true;
  };
  Process agent(AgentPath(),
                agentArgs(sink, dir,
                          {"--enable-cloudwatch=false", "--enable-cloud-tags=true",
                           "--tags-sync-mode=merge", "--cloud-tags-interval=1s"}),
                Env());
  // Each failed fetch is printed on standard output; the third ends the task.
  const bool refused =
      agent.WaitForStdout("answer body larger than 1048576 bytes", 30s).has_value();
  const bool gaveUp = refused && agent.WaitForStderr("Maximum error reattempts reached", 60s);
  ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 30s));
  const long peak = peakKiB(agent.Pid());
  std::printf("peak resident memory with an 8 MiB DescribeTags page: %ld KiB\n", peak);
  if (!kSanitized) {
    EXPECT_LT(peak, kPeakLimitKiB);
  }
  EXPECT_TRUE(refused && gaveUp) << agent.Transcript();
  StopAgent(agent);
  EXPECT_EQ(countLines(*sink.proc, "api tags PUT"), 0);
}

// ---- the task table, as the check-in reports it ----

// The status names of every task a running agent reports, by mode.
const std::set<std::string> kBothModes = {"aggregator.SendToAggregator", "sys.GetMissedMultiticks",
                                          "GetApiTraffic", "ps.GetProcessStatus"};
const std::set<std::string> kSystemMetrics = {
    "stats.GetSocketStatus", "stats.GetNetStatus",   "stats.GetCpusFreq",    "stats.GetLoadavg",
    "stats.GetDisksStatus",  "stats.GetDisksUsage",  "stats.GetMemStatus",   "stats.GetCpusStatus",
    "faultTracker.Start",    "tracker.recordFaults", "tracker.detectFaults", "detectEvents",
    "sendEventToApi"};
// The host variables task keeps an entry only when it has variables to send: the instance
// type that the CloudWatch task found.
const std::set<std::string> kCloud = {"MonitorEC2", "MonitorEC2Tags", "SendVarsToAPI"};

std::set<std::string> unionOf(std::initializer_list<std::set<std::string>> parts) {
  std::set<std::string> all;
  for (const auto& p : parts) all.insert(p.begin(), p.end());
  return all;
}

// The task names of the sink's latest check-in; nothing before the first.
std::optional<std::set<std::string>> latestCheckinTasks(Process& sink) {
  std::optional<std::set<std::string>> latest;
  for (const std::string& l : sink.StdoutLines()) {
    if (l.find("api checkin POST") == std::string::npos) continue;
    auto at = l.find(" -> 200 ");
    if (at == std::string::npos) continue;
    auto body = nlohmann::json::parse(l.substr(at + 8), nullptr, false);
    if (!body.is_object() || !body.contains("tasks") || !body["tasks"].is_array()) continue;
    std::set<std::string> names;
    for (const auto& t : body["tasks"]) names.insert(t.value("name", ""));
    latest = names;
  }
  return latest;
}

std::string listOf(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += " " + n;
  return out;
}

// Every task of the mode is in the check-in, and no other: a row removed, renamed or started
// in the wrong mode shows here. The first check-in may go before the last task has registered
// (the loop sends on its first tick); the next one follows within two minutes.
TEST(TaskTable, TheCheckinNamesEveryTaskOfTheMode) {
  struct Mode {
    const char* name;
    bool systemMetrics;
    bool cloud;
    std::set<std::string> expected;
  };
  const Mode modes[] = {
      {"system metrics on", true, false, unionOf({kBothModes, kSystemMetrics})},
      {"system metrics on, cloud tasks on", true, true,
       unionOf({kBothModes, kSystemMetrics, kCloud})},
      {"system metrics off, cloud tasks on", false, true, kBothModes},
  };
  FakeImds imds;
  FakeAws aws(kRoleKey, kRoleSecret);
  struct Run {
    TempDir dir;
    std::unique_ptr<DevSink> sink;
    std::unique_ptr<Process> agent;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const Mode& m : modes) {
    auto r = std::make_unique<Run>();
    DevSinkOptions raw;
    raw.rawBodies = true;
    r->sink = std::make_unique<DevSink>(r->dir, raw);
    auto args = AgentArgs(*r->sink, r->dir);
    SetFlag(args, "disable-system-metrics", m.systemMetrics ? "false" : "true");
    if (m.cloud) {
      SetFlag(args, "enable-cloudwatch", "true");
      args.insert(args.end(), {"--enable-cloud-tags=true", "--tags-sync-mode=merge",
                               "--cloud-tags-interval=1s"});
    }
    r->agent =
        std::make_unique<Process>(AgentPath(), args, cloudEnv(r->dir, imds.Url(), aws.Url()));
    runs.push_back(std::move(r));
  }
  // The agents run side by side, so one deadline serves them all.
  const auto deadline = std::chrono::steady_clock::now() + 150s;
  for (std::size_t i = 0; i < runs.size(); i++) {
    const Mode& m = modes[i];
    Run& r = *runs[i];
    SCOPED_TRACE(m.name);
    std::optional<std::set<std::string>> got;
    for (;;) {
      got = latestCheckinTasks(*r.sink->proc);
      bool complete =
          got && std::includes(got->begin(), got->end(), m.expected.begin(), m.expected.end());
      if (complete || std::chrono::steady_clock::now() >= deadline) break;
      r.sink->proc->WaitForStdout("api checkin POST", 1s);
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(got) << r.sink->proc->Transcript() << r.agent->Transcript();
    std::set<std::string> missing, extra;
    std::set_difference(m.expected.begin(), m.expected.end(), got->begin(), got->end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(got->begin(), got->end(), m.expected.begin(), m.expected.end(),
                        std::inserter(extra, extra.end()));
    EXPECT_TRUE(missing.empty()) << "missing:" << listOf(missing);
    EXPECT_TRUE(extra.empty()) << "not expected:" << listOf(extra);
    StopAgent(*r.agent);
  }
}

// The guard itself: a program that reaches for an address outside loopback fails the test.
void reachOutside() {
  Process p("/bin/bash", {"-c", "exec 3<>/dev/tcp/192.0.2.1/80"});
  p.Wait(10s);
}

TEST(Cloud, GuardFailsATestWhoseProgramLeavesLoopback) {
  EXPECT_NONFATAL_FAILURE(reachOutside(), "reached outside loopback: connect 192.0.2.1 port 80");
}

}  // namespace
}  // namespace px::testing
