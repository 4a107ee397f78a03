// The answer readers on recorded answers of every shape, and on broken ones.

#include "awsclient/answers.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/base/read_file.h"

namespace px::awsclient {
namespace {

std::string answer(const std::string& name) {
  std::string text = testing::ReadFile("testdata/responses/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

TEST(Answers, ListMetricsPagesAndTokens) {
  auto p1 = ReadListMetrics(answer("cloudwatch-list-metrics-page1.xml"));
  ASSERT_TRUE(p1.ok()) << p1.error().Text();
  ASSERT_FALSE(p1->Metrics.empty());
  EXPECT_EQ(p1->Metrics[0].Namespace, "AWS/EC2");
  ASSERT_FALSE(p1->Metrics[0].Dimensions.empty());
  EXPECT_EQ(p1->Metrics[0].Dimensions[0].Name, "InstanceId");
  EXPECT_NE(p1->NextToken.find_first_of("+/="), std::string::npos) << p1->NextToken;
  auto p2 = ReadListMetrics(answer("cloudwatch-list-metrics-page2.xml"));
  ASSERT_TRUE(p2.ok());
  EXPECT_EQ(p2->NextToken, "");
  auto empty = ReadListMetrics(answer("cloudwatch-list-metrics-empty.xml"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Metrics.empty());
}

TEST(Answers, StatisticsUnorderedAndENotation) {
  auto d = ReadGetMetricStatistics(answer("cloudwatch-get-metric-statistics.xml"));
  ASSERT_TRUE(d.ok()) << d.error().Text();
  ASSERT_EQ(d->size(), 5u);
  EXPECT_DOUBLE_EQ(*(*d)[2].Maximum, 50.85);  // the 12:35 point, third in the answer
  EXPECT_EQ((*d)[2].Unit, "Percent");
  EXPECT_GT(*(*d)[2].Timestamp, *(*d)[0].Timestamp);
  auto e = ReadGetMetricStatistics(answer("cloudwatch-get-metric-statistics-networkin.xml"));
  ASSERT_TRUE(e.ok()) << e.error().Text();
  bool big = false, small = false;
  for (const Datapoint& p : *e) {
    for (auto v : {p.Sum, p.Minimum, p.Maximum, p.SampleCount}) {
      big |= v && *v == 1.2345678E7;
      small |= v && *v == 1.5E-3;
    }
  }
  EXPECT_TRUE(big && small);
  auto none = ReadGetMetricStatistics(answer("cloudwatch-get-metric-statistics-empty.xml"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(Answers, TagsDecodeEntitiesBlanksAndEmptyValues) {
  auto t = ReadDescribeTags(answer("ec2-describe-tags.xml"));
  ASSERT_TRUE(t.ok()) << t.error().Text();
  ASSERT_EQ(t->size(), 4u);
  EXPECT_EQ((*t)[1].Key, "Name");
  EXPECT_EQ((*t)[1].Value, "Beta Server");
  EXPECT_EQ((*t)[2].Key, "Cost Center");
  EXPECT_EQ((*t)[2].Value, "R&D 42");
  EXPECT_EQ((*t)[3].Value, "");
  EXPECT_EQ((*t)[0].ResourceType, "instance");
  auto b = ReadDescribeTags(answer("ec2-describe-tags-botocore.xml"));
  ASSERT_TRUE(b.ok()) << b.error().Text();
  auto empty = ReadDescribeTags(answer("ec2-describe-tags-empty.xml"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(Answers, ParametersPagesEscapesAndEmptyPage) {
  auto p1 = ReadGetParametersByPath(answer("ssm-get-parameters-by-path-page1.json"));
  ASSERT_TRUE(p1.ok()) << p1.error().Text();
  ASSERT_EQ(p1->Parameters.size(), 2u);
  EXPECT_EQ(p1->Parameters[1].Name, "/site/newyork/department/infotech");
  EXPECT_EQ(p1->Parameters[1].Value, "p@ss w0rd=\"quoted\"\\end");
  EXPECT_FALSE(p1->NextToken.empty());
  auto p2 = ReadGetParametersByPath(answer("ssm-get-parameters-by-path-page2.json"));
  ASSERT_TRUE(p2.ok());
  EXPECT_EQ(p2->NextToken, "");
  bool accent = false, newline = false;
  for (const auto& p : p2->Parameters) {
    accent |= p.Value.find("\xc3\xa9") != std::string::npos;
    newline |= p.Value.find('\n') != std::string::npos;
  }
  EXPECT_TRUE(accent && newline);
  auto e = ReadGetParametersByPath(answer("ssm-get-parameters-by-path-empty-page.json"));
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->Parameters.empty());
  EXPECT_FALSE(e->NextToken.empty());
}

TEST(Answers, ErrorShapes) {
  struct Case {
    const char* file;
    bool json;
    const char* code;
  } cases[] = {
      {"error-query-cloudwatch-invalid-parameter.xml", false, "InvalidParameterValue"},
      {"error-query-cloudwatch-throttling.xml", false, "Throttling"},
      {"error-query-signature-does-not-match.xml", false, "SignatureDoesNotMatch"},
      {"error-query-sts-access-denied-botocore.xml", false, "AccessDenied"},
      {"error-ec2-invalid-instance-id-botocore.xml", false, "InvalidInstanceID.Malformed"},
      {"error-ec2-auth-failure.xml", false, "AuthFailure"},
      {"error-json-ssm-access-denied.json", true, "AccessDeniedException"},
      {"error-json-unrecognized-client.json", true, "UnrecognizedClientException"},
      {"error-json-throttling.json", true, "ThrottlingException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string body = answer(c.file);
    // The type header is left empty here, so the JSON codes have to come from the body.
    auto e = c.json ? ReadJsonError(body, "") : ReadXmlError(body);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code, c.code);
    EXPECT_FALSE(e->Message.empty());
  }
  // With no body the header alone gives the code: the namespace up to '#' and the part from the
  // next ':' are cut off, which leaves "Throttled".
  auto header = ReadJsonError("", "aws.protocoltests#Throttled:http://internal/");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Code, "Throttled");
  EXPECT_FALSE(ReadXmlError("<ok/>"));
  EXPECT_FALSE(ReadJsonError("{}", ""));
}

TEST(Answers, BrokenAnswersAreErrors) {
  const char* xml[] = {
      "",
      "<ListMetricsResponse><ListMetricsResult><Metrics><member>",  // truncated
      "<?xml version=\"1.0\"?><Other/>",
      "not xml at all",
      "<ListMetricsResponse/>",
  };
  for (const char* body : xml) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(ReadListMetrics(body).ok());
    EXPECT_FALSE(ReadGetMetricStatistics(body).ok());
    EXPECT_FALSE(ReadDescribeTags(body).ok());
  }
  const char* wrongTypes[] = {
      "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints><member>"
      "<Sum>lots</Sum></member></Datapoints></GetMetricStatisticsResult>"
      "</GetMetricStatisticsResponse>",
      "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints><member>"
      "<Timestamp>yesterday</Timestamp></member></Datapoints></GetMetricStatisticsResult>"
      "</GetMetricStatisticsResponse>",
  };
  for (const char* body : wrongTypes) EXPECT_FALSE(ReadGetMetricStatistics(body).ok()) << body;
  // A statistic that is no finite number is refused, whatever spelling it comes in.
  for (const char* v : {"nan", "NaN", "-nan", "inf", "INF", "-inf", "infinity", "1e999"}) {
    std::string body =
        std::string(
            "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints><member>"
            "<SampleCount>1</SampleCount><Maximum>") +
        v +
        "</Maximum></member></Datapoints></GetMetricStatisticsResult></"
        "GetMetricStatisticsResponse>";
    EXPECT_FALSE(ReadGetMetricStatistics(body).ok()) << v;
  }
  const char* json[] = {
      "",
      "{\"Parameters\":[{\"Name\":\"/a\",",  // truncated
      "[]",
      "{\"Parameters\":{}}",
      "{\"Parameters\":[{\"Name\":1,\"Value\":\"v\"}]}",
      "{\"Parameters\":[\"x\"]}",
      "{\"NextToken\":7}",
  };
  for (const char* body : json) EXPECT_FALSE(ReadGetParametersByPath(body).ok()) << body;
  // Deep nesting and a large answer end as errors or values, never as a crash.
  std::string deep(100000, '[');
  EXPECT_FALSE(ReadGetParametersByPath(deep).ok());
  std::string deepXml;
  for (int i = 0; i < 100000; i++) deepXml += "<a>";
  EXPECT_FALSE(ReadDescribeTags(deepXml).ok());
}

TEST(XmlScanner, ReadsWhatTheServicesWriteAndRefusesTheRest) {
  const std::string tags =
      "<DescribeTagsResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">";
  struct Case {
    std::string xml;
    const char* value;  // of the one tag; nullptr: refused
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + tags +
           "<tagSet><item><key>k</key><value>R&amp;D &lt;1&gt; &quot;&apos; &#233;&#xE9;</value>"
           "</item></tagSet></DescribeTagsResponse>\n",
       "R&D <1> \"' \xc3\xa9\xc3\xa9"},
      {"\xEF\xBB\xBF" + tags +
           "<tagSet><item><key>k</key><value><![CDATA[a<b>&amp;]]>"
           "<!-- note -->c</value></item></tagSet><!-- end --></DescribeTagsResponse>",
       "a<b>&amp;c"},
      {tags + "<tagSet><item a='1' b = \"x>y\"><key>k</key><value/></item></tagSet>"
              "</DescribeTagsResponse >",
       ""},
      {tags + "<tagSet><item><key>k</key><value>  spaced  "
              "</value></item></tagSet></DescribeTagsResponse>",
       "  spaced  "},
      // Entities defined by the answer itself (the way to blow up a reader) are refused.
      {"<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">]>" + tags +
           "<tagSet><item><key>k</key><value>&a;</value></item></tagSet></DescribeTagsResponse>",
       nullptr},
      {tags +
           "<tagSet><item><key>k</key><value>&nbsp;</value></item></tagSet></DescribeTagsResponse>",
       nullptr},
      {tags +
           "<tagSet><item><key>k</key><value>&#0;</value></item></tagSet></DescribeTagsResponse>",
       nullptr},
      {tags + "<tagSet><item><key>k</key><value>&#xD800;</value></item></tagSet></"
              "DescribeTagsResponse>",
       nullptr},
      {tags +
           "<tagSet><item><key>k</key><value>a & b</value></item></tagSet></DescribeTagsResponse>",
       nullptr},
      {tags + "<tagSet><item><key>k</value></item></tagSet></DescribeTagsResponse>", nullptr},
      {tags + "<tagSet><item><key>k</key></item></tagSet></DescribeTagsResponse><again/>", nullptr},
      {tags + "<tagSet></tagSet></DescribeTagsResponse>trailing", nullptr},
      {tags + "<tagSet><item a=1><key>k</key></item></tagSet></DescribeTagsResponse>", nullptr},
      {tags + "<tagSet><!-- open </tagSet></DescribeTagsResponse>", nullptr},
      {tags + "<tagSet><item><key>k</key>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto t = ReadDescribeTags(c.xml);
    if (!c.value) {
      ASSERT_FALSE(t.ok());
      EXPECT_NE(t.error().Text().find("DescribeTags: malformed XML answer: "), std::string::npos)
          << t.error().Text();
      continue;
    }
    ASSERT_TRUE(t.ok()) << t.error().Text();
    ASSERT_EQ(t->size(), 1u);
    EXPECT_EQ((*t)[0].Key, "k");
    EXPECT_EQ((*t)[0].Value, c.value);
  }
  // Nesting: what the answers need passes, far deeper is refused at once.
  std::string deep = "<DescribeTagsResponse><tagSet/>";
  for (int i = 0; i < 30; i++) deep += "<x>";
  for (int i = 0; i < 30; i++) deep += "</x>";
  EXPECT_TRUE(ReadDescribeTags(deep + "</DescribeTagsResponse>").ok());
  std::string deeper = "<DescribeTagsResponse><tagSet/>";
  for (int i = 0; i < 40; i++) deeper += "<x>";
  auto refused = ReadDescribeTags(deeper);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Text().find("nested too deeply"), std::string::npos);
}

// Lists longer than any real page are refused, so that empty records repeated up to the
// answer limit cannot cost many times the answer's size.
TEST(Answers, RecordCountsAreBounded) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
  };
  struct Case {
    std::function<bool(const std::string&)> read;
    std::string head, record, tail;
    int most;  // passes; one more is refused
  } cases[] = {
      {[](const std::string& b) { return ReadDescribeTags(b).ok(); },
       "<DescribeTagsResponse><tagSet>", "<item/>", "</tagSet></DescribeTagsResponse>", 1000},
      {[](const std::string& b) { return ReadListMetrics(b).ok(); },
       "<ListMetricsResponse><ListMetricsResult><Metrics>", "<member/>",
       "</Metrics></ListMetricsResult></ListMetricsResponse>", 1000},
      {[](const std::string& b) { return ReadListMetrics(b).ok(); },
       "<ListMetricsResponse><ListMetricsResult><Metrics><member><Dimensions>", "<member/>",
       "</Dimensions></member></Metrics></ListMetricsResult></ListMetricsResponse>", 30},
      {[](const std::string& b) { return ReadGetMetricStatistics(b).ok(); },
       "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints>", "<member/>",
       "</Datapoints></GetMetricStatisticsResult></GetMetricStatisticsResponse>", 2000},
      {[](const std::string& b) { return ReadGetParametersByPath(b).ok(); }, "{\"Parameters\":[{}",
       ",{}", "]}", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const int before = c.record == ",{}" ? 1 : 0;  // the JSON list opens with its first one
    EXPECT_TRUE(c.read(c.head + repeat(c.record, c.most - before) + c.tail));
    EXPECT_FALSE(c.read(c.head + repeat(c.record, c.most + 1 - before) + c.tail));
  }
}

TEST(Answers, JsonNestingIsBounded) {
  std::string deep = "{\"Parameters\":[{\"Name\":\"n\",\"Value\":\"v\",\"Extra\":";
  for (int i = 0; i < 20; i++) deep += "[";
  for (int i = 0; i < 20; i++) deep += "]";
  auto ok = ReadGetParametersByPath(deep + "}]}");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  ASSERT_EQ(ok->Parameters.size(), 1u);
  EXPECT_EQ(ok->Parameters[0].Value, "v");
  auto refused = ReadGetParametersByPath("{\"Other\":" + std::string(1 << 20, '['));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "GetParametersByPath: answer nested too deeply");
  EXPECT_FALSE(ReadGetParametersByPath(std::string(1 << 20, '[')).ok());
  EXPECT_FALSE(ReadJsonError(std::string(1 << 20, '['), ""));
}

TEST(Answers, IsoTimesAreReadAsUtcWithTheirZone) {
  const long long base = 1440938160;  // 2015-08-30T12:36:00Z
  struct Case {
    const char* text;
    std::optional<long long> unix;  // nullopt: refused
  } cases[] = {
      {"2015-08-30T12:36:00Z", base},
      {"2015-08-30T12:36:00.123456Z", base},
      {"2015-08-30t12:36:00z", base},
      {"2015-08-30T14:36:00+02:00", base},
      {"2015-08-30T07:06:00-05:30", base},
      {"2015-08-31T00:06:00+11:30", base},
      {"2015-08-30T12:36:00+00:00", base},
      {"2015-08-30T12:36:00", std::nullopt},  // no zone: no instant
      {"2015-08-30T12:36:00+02", std::nullopt},
      {"2015-08-30T12:36:00+24:00", std::nullopt},
      {"2015-08-30T12:36:00Zjunk", std::nullopt},
      {"2015-08-30T12:36:00.Z", std::nullopt},
      {"2015-08-30 12:36:00Z", std::nullopt},
      {"+015-08-30T12:36:00Z", std::nullopt},
      {"2015-8-30T12:36:00Z", std::nullopt},
      {"2015-08-30T24:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto t = ParseIsoTime(c.text);
    if (!c.unix) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), *c.unix) << c.text;
  }
}

}  // namespace
}  // namespace px::awsclient
