// The identity through a metadata service on loopback: the document, the region filled in
// from the placement data, a blank instance ID, and a host that is not on EC2.

#include "hoststat/aws/identity.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <sstream>

#include "testing/base/log_capture.h"
#include "testing/base/read_file.h"
#include "testing/http/httploop.h"

namespace px::aws {
namespace {

// The path is relative to the working directory, so the test must be run from a directory where it
// resolves.
std::string fixture(const std::string& name) {
  return testing::ReadFile("../../lib/awsclient/testdata/responses/" + name);
}

// A metadata service on a free loopback port that answers the token request and the three paths
// GetInstanceIdentity reads. Only the identity document varies between tests; the region and
// profile answers are fixed.
struct FakeImds {
  explicit FakeImds(std::string document) : document(std::move(document)) {
    server.Put("/latest/api/token", [](const httplib::Request&, httplib::Response& w) {
      w.set_content(fixture("imds-api-token.txt"), "text/plain");
    });
    server.Get("/latest/dynamic/instance-identity/document",
               [this](const httplib::Request&, httplib::Response& w) {
                 // The handler reads the member through this at request time, so the object must
                 // stay in place while the server runs.
                 w.set_content(this->document, "application/json");
               });
    server.Get("/latest/meta-data/placement/region",
               [](const httplib::Request&, httplib::Response& w) {
                 w.set_content("sa-east-1", "text/plain");
               });
    server.Get("/latest/meta-data/iam/info", [](const httplib::Request&, httplib::Response& w) {
      w.set_content(fixture("imds-iam-info.json"), "application/json");
    });
    // Binding comes before the loop starts, so the port is known by the time Options builds the
    // endpoint.
    port = server.bind_to_any_port("127.0.0.1");
    loop.Start(server);
  }
  awsclient::ImdsOptions Options() const {
    awsclient::ImdsOptions o;
    o.endpoint = "http://127.0.0.1:" + std::to_string(port);
    return o;
  }
  // Members are destroyed in reverse order, so loop goes before the server it runs, and the server
  // before the document its handler reads.
  std::string document;
  httplib::Server server;
  httploop::Loop loop;
  int port = 0;
};

// Captures the log for each test, since the instance profile shows up only there and not in the
// result.
struct IdentityTest : ::testing::Test {
  testing::LogCapture sink;
};

TEST_F(IdentityTest, DocumentAndInstanceProfile) {
  FakeImds fake(fixture("imds-identity-document.json"));
  awsclient::Imds imds(fake.Options());
  auto doc = GetInstanceIdentity(imds);
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  EXPECT_EQ(doc->InstanceID, "i-0fedcba9876543210");
  EXPECT_EQ(doc->InstanceType, "t3.medium");
  EXPECT_EQ(doc->Region, "eu-central-1");
  EXPECT_TRUE(doc->BillingProducts.empty());
  std::string log = sink->Text();
  EXPECT_NE(log.find("EC2 identity: {AccountID:\"210987654321\""), std::string::npos) << log;
  EXPECT_NE(
      log.find(
          "EC2 IAMinfo: aws.IAMInfo{Code:\"Success\", LastUpdated:\"2023-04-14T19:45:28Z\", "
          "InstanceProfileArn:\"arn:aws:iam::123456789012:instance-profile/s3access-profile\", "
          "InstanceProfileID:\"AIPAIOSFODNN7EXAMPLE\"}"),
      std::string::npos)
      << log;
}

TEST_F(IdentityTest, RegionFromPlacementAndBlankInstance) {
  // The null region reads as empty, so the answer must come from the placement path, sa-east-1.
  FakeImds noRegion(R"({"instanceId":"i-1","instanceType":"m5.large","region":null})");
  awsclient::Imds imds(noRegion.Options());
  auto doc = GetInstanceIdentity(imds);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->Region, "sa-east-1");

  // Here the region is present, so the placement path isn't asked and the run reaches the instance
  // ID check, which fails.
  FakeImds blank(R"({"region":"us-east-1","instanceId":""})");
  awsclient::Imds imds2(blank.Options());
  auto r = GetInstanceIdentity(imds2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "EC2 blank InstanceID");
  EXPECT_NE(sink->Text().find("EC2 blank InstanceID"), std::string::npos);

  // The service answers, but with something that isn't JSON, so the parser's error is passed on.
  FakeImds garbage("<html>");
  awsclient::Imds imds3(garbage.Options());
  EXPECT_FALSE(GetInstanceIdentity(imds3).ok());
}

TEST_F(IdentityTest, NotOnEc2) {
  // A client switched off by its options and one whose endpoint refuses connections must both give
  // the same error text.
  for (bool disabled : {true, false}) {
    awsclient::ImdsOptions o;
    o.endpoint = "http://127.0.0.1:1";  // nothing listens there
    o.disabled = disabled;
    awsclient::Imds imds(o);
    auto r = GetInstanceIdentity(imds);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), kNotOnEc2);
  }
}

}  // namespace
}  // namespace px::aws
