#pragma once
// Our small AWS client: the four calls the agent makes (CloudWatch ListMetrics and
// GetMetricStatistics, EC2 DescribeTags, SSM GetParametersByPath), each a signed POST to the
// service's regional endpoint, with retries (full-jitter backoff) of connection failures,
// throttling and server errors. Every answer is read with a size limit fitted to its call.
//
//   auto imds = std::make_shared<Imds>(ImdsOptionsFromEnv(env));
//   ClientOptions o;
//   o.env = env;
//   o.credentials = std::make_shared<CredentialChain>(env, imds);
//   Client aws("eu-central-1", o);
//   auto page = aws.ListMetrics("AWS/EC2", {{"InstanceId", "i-0123"}}, "");

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "awsclient/answers.h"
#include "awsclient/credentials.h"
#include "base/error.h"
#include "xnet/http.h"

namespace px::awsclient {

class Imds;

struct StatisticsRequest {
  std::string Namespace;
  std::string MetricName;
  std::vector<Dimension> Dimensions;
  std::chrono::system_clock::time_point StartTime, EndTime;
  int PeriodSeconds = 60;
  std::vector<std::string> Statistics;
};

class CloudWatchAPI {
 public:
  virtual ~CloudWatchAPI() = default;
  virtual Result<ListMetricsPage> ListMetrics(const std::string& ns,
                                              const std::vector<Dimension>& dimensions,
                                              const std::string& nextToken) = 0;
  virtual Result<std::vector<Datapoint>> GetMetricStatistics(const StatisticsRequest& req) = 0;
};

class EC2API {
 public:
  virtual ~EC2API() = default;
  // DescribeTags with one filter; the first page of the answer.
  virtual Result<std::vector<TagDescription>> DescribeTags(
      const std::string& filterName, const std::vector<std::string>& values) = 0;
};

class SSMAPI {
 public:
  virtual ~SSMAPI() = default;
  virtual Result<SsmParametersPage> GetParametersByPath(const std::string& path,
                                                        bool withDecryption,
                                                        const std::string& nextToken) = 0;
};

struct ClientOptions {
  Getenv env = ProcessEnv();  // endpoint overrides
  std::shared_ptr<CredentialsProvider> credentials;
  // Null: the process-wide transport at the time of each call (with the agent's proxy).
  std::shared_ptr<xnet::Transport> transport;
  // The wall time signs the requests; the waits between attempts are its sleeps.
  clock::Clock* clock = &clock::Real();
  // Attempts per call, the first included, when a call fails in a way that may pass: no
  // connection or no answer, a 5xx or 429 status, a throttling or transient error code.
  int maxAttempts = 3;
  // The wait before retry n (1, 2 ...) is drawn uniformly from [0, min(backoffBase * 2^(n-1),
  // maxBackoff)] ("full jitter"), so that throttled clients spread out.
  std::chrono::milliseconds backoffBase{1000};
  std::chrono::milliseconds maxBackoff{20000};
  // How the waits are drawn; tests hand in their own. Unset: a random source seeded from the
  // system.
  std::function<double()> jitter;  // uniform in [0, 1)
  std::chrono::nanoseconds timeout = std::chrono::seconds(20);
};

// The wait before retry `retry` (1 for the first) for a jitter draw in [0, 1).
std::chrono::nanoseconds RetryBackoff(const ClientOptions& o, int retry, double draw);

// The service endpoint: AWS_ENDPOINT_URL_<envSuffix>, else AWS_ENDPOINT_URL, else
// https://<service>.<region>.amazonaws.com (.com.cn for the cn- regions).
std::string ServiceEndpoint(const Getenv& env, const std::string& service,
                            const std::string& envSuffix, const std::string& region);

// Whether a region name is well formed (lower-case letters, digits and '-').
bool ValidRegion(const std::string& region);

// The region for clients built without an instance document: AWS_REGION, AWS_DEFAULT_REGION,
// the profile's region in the shared config file, then the metadata service (when given).
Result<std::string> DiscoverRegion(const Getenv& env, Imds* imds);

// "k=v&k2=v2" with RFC 3986 encoding, in the given order.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& params);

class Client final : public CloudWatchAPI, public EC2API, public SSMAPI {
 public:
  Client(std::string region, ClientOptions opts);

  // The credentials calls will be signed with; only success or the error text matters.
  Result<Credentials> GetCredentials();

  Result<ListMetricsPage> ListMetrics(const std::string& ns,
                                      const std::vector<Dimension>& dimensions,
                                      const std::string& nextToken) override;
  Result<std::vector<Datapoint>> GetMetricStatistics(const StatisticsRequest& req) override;
  Result<std::vector<TagDescription>> DescribeTags(const std::string& filterName,
                                                   const std::vector<std::string>& values) override;
  Result<SsmParametersPage> GetParametersByPath(const std::string& path, bool withDecryption,
                                                const std::string& nextToken) override;

  const std::string& Region() const { return region_; }

 private:
  struct Call;
  // Sends the call and returns the body of its 200 answer.
  Result<std::string> send(const Call& call);

  std::string region_;
  ClientOptions opts_;
};

}  // namespace px::awsclient
