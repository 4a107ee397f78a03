// The signer against the published test suite (every case byte for byte) and against vectors
// of the agent's own request shapes made with another signer.

#include "awsclient/sigv4.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/base/read_file.h"

namespace px::awsclient {
namespace {

namespace fs = std::filesystem;

// A suite .req: request line, headers (continuation lines start with blanks), blank line, body.
SignInput parseReq(const std::string& raw, std::string& body) {
  SignInput in;
  std::size_t eol = raw.find('\n');
  std::string line = raw.substr(0, eol);
  std::size_t sp = line.find(' ');
  in.method = line.substr(0, sp);
  // The target ends at the last " HTTP/", so one with blanks in it stays whole: "GET /a b
  // HTTP/1.1" gives "/a b".
  in.target = line.substr(sp + 1, line.rfind(" HTTP/") - sp - 1);
  std::size_t pos = eol == std::string::npos ? raw.size() : eol + 1;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\n', pos);
    if (end == std::string::npos) end = raw.size();
    std::string l = raw.substr(pos, end - pos);
    pos = end + 1;
    if (l.empty()) {
      body = pos < raw.size() ? raw.substr(pos) : "";
      break;
    }
    // A blank at the start of the very first header line has no header to continue, so that line
    // is parsed as a header of its own.
    if ((l[0] == ' ' || l[0] == '\t') && !in.headers.empty()) {
      // The line break and the leading blanks stay in the value, which reaches SignV4 just as the
      // request wrote it.
      in.headers.back().value += "\n" + l;
      continue;
    }
    std::size_t colon = l.find(':');
    in.headers.push_back({l.substr(0, colon), l.substr(colon + 1)});
  }
  // in.body is only a view, so it points at the caller's string; a view of a local string would
  // dangle after the return.
  in.body = body;
  return in;
}

// Each .req file found is parsed, signed and compared with the three files beside it that share
// its name.
TEST(SigV4, PublishedSuiteByteForByte) {
  const Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", {}, ""};
  int cases = 0;
  for (const auto& e : fs::recursive_directory_iterator("testdata/sigv4")) {
    if (e.path().extension() != ".req") continue;
    SCOPED_TRACE(e.path().string());
    fs::path base = e.path();
    // replace_extension changes base in place, so e.path() must be used below to read the .req
    // itself.
    std::string creq = px::testing::ReadFile(base.replace_extension(".creq"));
    std::string body;
    SignInput in = parseReq(px::testing::ReadFile(e.path()), body);
    // The session-token case names its token in the canonical request only.
    std::size_t tok = creq.find("x-amz-security-token:");
    bool hasTokenHeader = false;
    for (const auto& h : in.headers) hasTokenHeader |= h.name == "X-Amz-Security-Token";
    if (tok != std::string::npos && !hasTokenHeader) {
      std::size_t end = creq.find('\n', tok);
      // 21 is the length of "x-amz-security-token:", so the value runs from just after the colon
      // to the end of that line.
      in.headers.push_back({"X-Amz-Security-Token", creq.substr(tok + 21, end - tok - 21)});
    }
    in.region = "us-east-1";
    in.service = "service";
    in.amzDate = "20150830T123600Z";
    Signature s = SignV4(in, creds);
    // The three results are compared in the order they build on each other, so the first mismatch
    // shows the step that went wrong.
    EXPECT_EQ(s.canonicalRequest, creq);
    EXPECT_EQ(s.stringToSign, px::testing::ReadFile(base.replace_extension(".sts")));
    EXPECT_EQ(s.authorization, px::testing::ReadFile(base.replace_extension(".authz")));
    cases++;
  }
  // Without the count, a directory with no .req files would pass with nothing compared.
  EXPECT_EQ(cases, 34);
}

TEST(SigV4, AgentRequestShapes) {
  auto doc =
      nlohmann::json::parse(px::testing::ReadFile("testdata/sigv4-agent/agent-requests.json"));
  // A missing "cases" key reads as null, which counts as empty and stops the test here.
  ASSERT_FALSE(doc["cases"].empty());
  for (const auto& c : doc["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto& r = c["request"];
    std::string url = r["url"];
    std::string host = url.substr(url.find("//") + 2);
    host = host.substr(0, host.find('/'));
    SignInput in;
    in.method = r["method"];
    in.target = "/";
    for (const auto& h : r["headers"]) in.headers.push_back({h[0], h[1]});
    in.headers.push_back({"Host", host});
    in.headers.push_back({"X-Amz-Date", r["date"]});
    Credentials creds{r["accessKeyId"], r["secretAccessKey"], "", {}, ""};
    if (r.contains("sessionToken")) {
      // The token goes into the credentials and also into the headers, as SignInput signs the
      // headers it is given.
      creds.SessionToken = r["sessionToken"];
      in.headers.push_back({"X-Amz-Security-Token", creds.SessionToken});
    }
    // A named string, because in.body is a view that must stay valid until SignV4 returns.
    std::string body = r["body"];
    in.body = body;
    in.region = r["region"];
    in.service = r["service"];
    in.amzDate = r["date"];
    Signature s = SignV4(in, creds);
    EXPECT_EQ(s.canonicalRequest, c["expected"]["canonicalRequest"].get<std::string>());
    EXPECT_EQ(s.stringToSign, c["expected"]["stringToSign"].get<std::string>());
    EXPECT_EQ(s.authorization, c["expected"]["authorization"].get<std::string>());
  }
}

TEST(SigV4, FormEncodingAndDate) {
  EXPECT_EQ(UriEncode("AWS/EC2 a+b:c=d~-_."), "AWS%2FEC2%20a%2Bb%3Ac%3Dd~-_.");
  EXPECT_EQ(UriEncode("/a b/", true), "/a%20b/");
  // One character of three UTF-8 bytes: each byte is escaped by itself.
  EXPECT_EQ(UriEncode("\xe1\x88\xb4"), "%E1%88%B4");
  EXPECT_EQ(AmzDate(1440938160), "20150830T123600Z");
}

}  // namespace
}  // namespace px::awsclient
