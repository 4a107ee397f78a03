// Cost of the AWS work of one CloudWatch fetch: signing a request, and reading the largest
// statistics answer CloudWatch gives (1,440 datapoints) and a page of tags.

#include <benchmark/benchmark.h>

#include <string>

#include "awsclient/answers.h"
#include "awsclient/sigv4.h"

namespace px::awsclient {
namespace {

// Only SignV4 is timed: the body, credentials and headers are built once before the loop, so each
// iteration signs the same request.
void BM_SignGetMetricStatistics(benchmark::State& state) {
  const std::string body =
      "Action=GetMetricStatistics&Version=2010-08-01&Namespace=AWS%2FEC2&MetricName="
      "CPUCreditUsage&Dimensions.member.1.Name=InstanceId&Dimensions.member.1.Value="
      "i-1234567890abcdef0&StartTime=2015-08-30T12%3A26%3A00Z&EndTime=2015-08-30T12%3A36%3A00Z&"
      "Period=60&Statistics.member.1=SampleCount&Statistics.member.2=Sum&Statistics.member.3="
      "Minimum&Statistics.member.4=Maximum";
  // The session token is just 400 repeated characters. It is sent as a header too, so the signer
  // handles one long header value beside the short ones.
  const Credentials creds{"ASIAEXAMPLE",
                          "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                          std::string(400, 'T'),
                          {},
                          "bench"};
  SignInput in;
  in.method = "POST";
  in.target = "/";
  in.body = body;
  in.region = "us-west-2";
  in.service = "monitoring";
  in.amzDate = "20150830T123600Z";
  // The date header copies in.amzDate at this point, so that field must be set first. Signature
  // Version 4 puts the timestamp in what is signed, so the header and the field have to agree.
  in.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                {"Host", "monitoring.us-west-2.amazonaws.com"},
                {"X-Amz-Date", in.amzDate},
                {"X-Amz-Security-Token", creds.SessionToken}};
  for (auto _ : state) benchmark::DoNotOptimize(SignV4(in, creds));
}
BENCHMARK(BM_SignGetMetricStatistics);

// Builds an answer with the given number of datapoints, one minute apart. Only the timestamps
// differ between members, and zero points gives an empty Datapoints element.
std::string statistics(int points) {
  std::string xml = "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints>";
  for (int i = 0; i < points; i++) {
    char ts[32];
    // Minute i becomes hour and minute: i = 75 gives 01:15, and i = 1439 gives 23:59. From 1440 on
    // the hour wraps and timestamps repeat, so 1440 is the largest count with distinct ones. The
    // text is 20 characters plus the terminator, which fits in ts.
    std::snprintf(ts, sizeof ts, "2015-08-30T%02d:%02d:00Z", (i / 60) % 24, i % 60);
    xml += std::string("<member><Timestamp>") + ts +
           "</Timestamp><SampleCount>1.0</SampleCount><Unit>Count</Unit><Minimum>1.5E-1"
           "</Minimum><Maximum>144.25</Maximum><Sum>12.0</Sum></member>";
  }
  return xml +
         "</Datapoints><Label>CPUCreditUsage</Label></GetMetricStatisticsResult>"
         "</GetMetricStatisticsResponse>";
}

void BM_ReadGetMetricStatistics(benchmark::State& state) {
  const std::string xml = statistics(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ReadGetMetricStatistics(xml));
  // The byte rate lets the 10-point and 1440-point runs be compared although their documents
  // differ greatly in size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ReadGetMetricStatistics)->Arg(10)->Arg(1440);

void BM_ReadDescribeTags(benchmark::State& state) {
  std::string xml = "<DescribeTagsResponse><tagSet>";
  for (int i = 0; i < 50; i++) {
    // Keys run from key0 to key49, and each value holds an escaped ampersand, so the page is not
    // plain text alone.
    xml +=
        "<item><resourceId>i-1234567890abcdef0</resourceId><resourceType>instance"
        "</resourceType><key>key" +
        std::to_string(i) +
        "</key><value>value &amp; more"
        "</value></item>";
  }
  xml += "</tagSet></DescribeTagsResponse>";
  for (auto _ : state) benchmark::DoNotOptimize(ReadDescribeTags(xml));
}
BENCHMARK(BM_ReadDescribeTags);

}  // namespace
}  // namespace px::awsclient
BENCHMARK_MAIN();
