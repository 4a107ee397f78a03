#include "xnet/tls.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "testing/xnet/servers.h"
#include "xnet/conn/tcp.h"
#include "xnet/http.h"

namespace px::xnet {
namespace {

Result<Response> get(const TransportOptions& o, const std::string& url) {
  auto t = NewTransport(o);
  if (!t.ok()) return t.error();
  Request req;
  req.url = url;
  return (*t)->RoundTrip(req);
}

// Sets (or with nullopt removes) an environment variable for the life of the object.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class TLS : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::TestCerts().ok) GTEST_SKIP() << "openssl could not make test certificates";
  }
};

TEST_F(TLS, SelfSignedServerIsRefusedUnlessCertificatesAreSkipped) {
  const auto& certs = testing::TestCerts();
  testing::WebServer server(certs.selfCert, certs.selfKey);  // for wrong.test
  ASSERT_TRUE(server.Ok());
  std::string url = "https://localhost:" + std::to_string(server.Port()) + "/echo";

  auto refused = get({}, url);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "Get \"" + url +
                                        "\": tls: failed to verify certificate for localhost: "
                                        "self-signed certificate");

  // Trusted, but issued for another name.
  auto trustedButWrongName = get({.roots_pem = certs.selfPEM}, url);
  ASSERT_FALSE(trustedButWrongName.ok());
  EXPECT_EQ(
      trustedButWrongName.error().Text(),
      "Get \"" + url + "\": tls: failed to verify certificate for localhost: hostname mismatch");

  auto skipped = get({.skip_certs = true}, url);
  ASSERT_TRUE(skipped.ok()) << skipped.error().Text();
  EXPECT_EQ(skipped->status_code, 200);
  EXPECT_TRUE(skipped->body.starts_with("GET /echo\n"));
}

TEST_F(TLS, ChainToAGivenRootByNameAndByAddress) {
  const auto& certs = testing::TestCerts();
  testing::WebServer server(certs.leafCert, certs.leafKey);
  ASSERT_TRUE(server.Ok());
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    std::string url = "https://" + host + ":" + std::to_string(server.Port()) + "/echo";
    auto r = get({.roots_pem = certs.rootPEM}, url);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->status_code, 200);
    // The name the server saw in the Host header is the URL's.
    EXPECT_NE(r->body.find("Host: " + host + ":"), std::string::npos) << r->body;
  }
  EXPECT_EQ(get({.roots_pem = "not a certificate"}, "https://localhost/").error().Text(),
            "invalid PEM");
}

// A URL without a host once dialed this machine and verified the certificate against no name,
// so any certificate chaining to a trusted root passed. It is refused before dialing; and the
// TLS layer itself refuses a name the verifier cannot hold the certificate to.
TEST_F(TLS, NoHostNoNameNoConnection) {
  const auto& certs = testing::TestCerts();
  testing::WebServer server(certs.leafCert, certs.leafKey);
  ASSERT_TRUE(server.Ok());
  const std::string port = std::to_string(server.Port());
  auto r = get({.roots_pem = certs.rootPEM}, "https://:" + port + "/echo");
  ASSERT_FALSE(r.ok()) << r->status_code;
  EXPECT_EQ(r.error().Text(), "Get \"https://:" + port + "/echo\": no Host in request URL");

  auto cfg = NewTLSConfig({.roots_pem = certs.rootPEM});
  ASSERT_TRUE(cfg.ok());
  struct Case {
    std::string name, error;
  } cases[] = {
      {"", "tls: no server name to verify the certificate against"},
      {std::string("localhost\0.evil.test", 20),
       "tls: cannot verify the certificate against \"localhost\\x00.evil.test\""},
  };
  for (const auto& c : cases) {
    auto raw = conn::DialTCP("tcp", "127.0.0.1:" + port, {});
    ASSERT_TRUE(raw.ok()) << raw.error().Text();
    auto tls = (*cfg)->Client(std::move(*raw), c.name);
    ASSERT_FALSE(tls.ok());
    EXPECT_EQ(tls.error().Text(), c.error);
  }
}

// The operating system's roots are found through OpenSSL's default paths, which the
// SSL_CERT_FILE variable redirects: the test root plays a root of the OS store here.
TEST_F(TLS, OverrideOsCertsUsesOnlyTheBuiltInRoots) {
  const auto& certs = testing::TestCerts();
  testing::WebServer server(certs.leafCert, certs.leafKey);
  ASSERT_TRUE(server.Ok());
  std::string url = "https://localhost:" + std::to_string(server.Port()) + "/echo";
  EnvOverride file("SSL_CERT_FILE", certs.dir + "/ca.pem");

  auto os = get({}, url);
  auto builtin = get({.override_os_certs = true}, url);

  ASSERT_TRUE(os.ok()) << os.error().Text();
  ASSERT_FALSE(builtin.ok());
  EXPECT_EQ(builtin.error().Text(), "Get \"" + url +
                                        "\": tls: failed to verify certificate for localhost: "
                                        "unable to get local issuer certificate");
}

// Without SSL_CERT_FILE, a certificate directory with subject-hash names is searched per
// issuer; a directory without them leaves the system's bundle file, where the test root is not.
TEST_F(TLS, SystemRootsComeFromAHashedDirectoryWhenThereIsOne) {
  const auto& certs = testing::TestCerts();
  testing::WebServer server(certs.leafCert, certs.leafKey);
  ASSERT_TRUE(server.Ok());
  std::string url = "https://localhost:" + std::to_string(server.Port()) + "/echo";

  BIO* bio = BIO_new_mem_buf(certs.rootPEM.data(), static_cast<int>(certs.rootPEM.size()));
  X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(root, nullptr);
  char hashName[16];
  std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(root));
  X509_free(root);

  const std::string hashed = certs.dir + "/hashed", plain = certs.dir + "/plain";
  std::filesystem::create_directories(hashed);
  std::filesystem::create_directories(plain);
  std::ofstream(hashed + "/" + hashName) << certs.rootPEM;
  std::ofstream(plain + "/root.pem") << certs.rootPEM;

  EnvOverride noFile("SSL_CERT_FILE", std::nullopt);
  {
    EnvOverride dir("SSL_CERT_DIR", hashed);
    auto r = get({}, url);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->status_code, 200);
  }
  {
    EnvOverride dir("SSL_CERT_DIR", plain);
    auto r = get({}, url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "Get \"" + url +
                                    "\": tls: failed to verify certificate for localhost: "
                                    "unable to get local issuer certificate");
  }
}

TEST(BuiltinRoots, ArePublicRootsInPEM) {
  std::string_view pem = BuiltinRootsPEM();
  std::size_t count = 0;
  for (auto pos = pem.find("-----BEGIN CERTIFICATE-----"); pos != std::string_view::npos;
       pos = pem.find("-----BEGIN CERTIFICATE-----", pos + 1)) {
    ++count;
  }
  EXPECT_GT(count, 100u);
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
  EXPECT_TRUE(NewTLSConfig({.builtin_roots = true}).ok());
}

}  // namespace
}  // namespace px::xnet
