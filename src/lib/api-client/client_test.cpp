/*
 * Runs the client against test HTTP servers and checks both ends of an exchange: what the server
 * received, and the Reply, warnings and counters the caller sees. The fixture gives each test its
 * own server, client and warning list, and answer() or answerChunked() sets what the server says
 * next. The base URL, the list of clients and the log output belong to the whole process, so tests
 * restore the first and last and compare process-wide counts with a reading taken beforehand.
 * Table tests keep one server and client for all their rows, so they compare with earlier readings
 * or look at the latest request.
 */
#include "api-client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "api-client/decode.h"
#include "log/log.h"
#include "testing/base/log_capture.h"
#include "testing/http/api_server.h"
#include "testing/http/gunzip.h"

namespace px::api_client {
namespace {

using px::testing::RawOnceServer;
using px::testing::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kToken[] = "tok-8c1f0e5d2b";

// Collects warnings in memory; the lock lets requests on several threads report to the same
// object.
class Warnings : public Log {
 public:
  void Warn(const std::string& text) override {
    std::lock_guard lock(mu_);
    texts_.push_back(text);
  }
  // Returns a copy, so an assertion can examine it after the lock is released.
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

// The server is a member and so is constructed before SetUp asks for its address. The new client
// starts with zero counters, which lets tests compare its statistics with absolute numbers.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBaseURL(server_.BaseURL());
    api_ = NewClient(kToken);
    api_->SetLog(warnings_);
  }
  // The base URL is process-wide; left alone, it would still point at this test's server after
  // that server is gone.
  void TearDown() override { SetBaseURL(kDefaultBaseURL); }

  // The answer every request gets from now on.
  void answer(int status, std::string body = "", std::string type = "application/json") {
    // Copies the arguments into the handler, which runs later, when a request arrives and this
    // call has long returned.
    server_.Answer([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, type.c_str());
    });
  }
  // An answer without Content-Length: chunked, in pieces of at most 7 bytes.
  void answerChunked(int status, std::string body) {
    // Leaves the client without an announced length, which the decoder is told about and treats
    // differently when the body is empty.
    server_.Answer([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_chunked_content_provider(
          "application/json", [body](size_t offset, httplib::DataSink& sink) {
            // Called again with a growing offset until done() is signalled: a 24-byte body goes
            // out as 7, 7, 7 and 3 bytes, and the call at offset 24 ends it. An empty body ends at
            // the first call.
            if (offset < body.size()) {
              sink.write(body.data() + offset, std::min<size_t>(7, body.size() - offset));
            } else {
              sink.done();
            }
            return true;
          });
    });
  }

  TestServer server_;
  std::shared_ptr<Client> api_;
  std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
};

AgentStatus checkinStatus(int tasks) {
  // Tasks starts as a present but empty list, so the loop may append through it and a count of 0
  // means an empty list, not an absent one.
  AgentStatus st{4711, "1.7.919", 1700000000, "", 1700000060, std::vector<AgentTaskStatus>{}};
  for (int i = 0; i < tasks; ++i) {
    st.Tasks->push_back({"task" + std::to_string(i), "OK", "", 1700000059});
  }
  return st;
}

// Checks method, target, JSON body, headers and counters for the operations in the table. Group is
// left unset in the event to show that it is sent as "system", and the digest 99 is expected as a
// text.
TEST_F(ClientTest, EachOperationSendsItsRequest) {
  Event ev;
  ev.Start = 1700000000;
  ev.UUID = "0123456789abcdef0123456789abcdef";
  ev.Host = 1234;
  ev.Type = "disk.full";
  ev.Level = "warn";
  ev.Digest = 99;
  ev.Message = "C: <5%>";
  ConfigData config;
  // The four options cover the masking rule: "secret-key" is sent as "secret", "secret-empty" has
  // nothing to mask and stays empty, and "secretkey" lacks the hyphen and stays readable. An empty
  // source and a false flag are left out of the JSON.
  config.Elems["log-level"] = {"INFO", "default", false};
  config.Elems["secret-key"] = {"abc", "env", true};
  config.Elems["secret-empty"] = {"", "", true};
  config.Elems["secretkey"] = {"plain", "", false};

  struct Case {
    std::string name;
    // Returning the base type lets operations with and without a decoded value share one table; a
    // MapReply loses its Value here.
    std::function<Reply()> call;
    std::string method, target, body, key;
  };
  const Case cases[] = {
      {"CheckIn", [&] { return api_->Agents.CheckIn(1234, "px-hoststat", checkinStatus(1)); },
       "POST", "/api/v2/hosts/1234/agents/px-hoststat/checkin",
       R"({"pid":4711,"version":"1.7.919","started":1700000000,"sha":"","ts":1700000060,)"
       R"("tasks":[{"name":"task0","status":"OK","event":"","ts":1700000059}]})",
       "hosts"},
      {"ReportConfig",
       [&] { return Reply(api_->Agents.ReportConfig(1234, "px-hoststat", config)); }, "PUT",
       "/api/v2/hosts/1234/agents/px-hoststat/config/current?version=1",
       R"({"Elems":{"log-level":{"value":"INFO","source":"default"},)"
       R"("secret-empty":{"value":"","sensitive":true},)"
       R"("secret-key":{"value":"secret","source":"env","sensitive":true},)"
       R"("secretkey":{"value":"plain"}}})",
       "hosts"},
      {"SendProfile",
       [&] {
         // The explicit length keeps the leading zero byte, which would otherwise end the text at
         // once. The literal is split so that "ab" is not read as more hex digits of the escape.
         // The bytes 00 FF 61 62 become "AP9hYg==".
         return api_->Agents.SendProfile(1234, "px-hoststat", "heap",
                                         std::string("\0\xff"
                                                     "ab",
                                                     4));
       },
       "POST", "/api/v2/hosts/1234/agents/px-hoststat/profiles/heap", R"("AP9hYg==")", "hosts"},
      {"Create", [&] { return api_->Events.Create(ev); }, "POST", "/api/v2/events",
       R"({"start":1700000000,"uuid":"0123456789abcdef0123456789abcdef","host":1234,)"
       R"("type":"disk.full","group":"system","metric":"","duration":0,"level":"warn",)"
       R"("score":0,"digest":"99","message":"C: \u003c5%\u003e","meta":""})",
       "events"},
      {"ModifyProperties",
       [&] {
         // The record is a function that writes itself into the JsonWriter, so its Begin and End
         // calls must pair up to give the expected object.
         return api_->Hosts.ModifyProperties(1234, [](JsonWriter& w) {
           w.BeginObject();
           w.Key("Tags");
           w.BeginArray();
           w.String("env:prod");
           w.EndArray();
           w.EndObject();
         });
       },
       "PUT", "/api/v2/hosts/1234", R"({"Tags":["env:prod"]})", "hosts"},
      {"ReportVariables",
       [&] {
         return api_->Hosts.ReportVariables(1234, {{"awsEc2InstanceType", "t3.micro"}});
       },
       "PUT", "/api/v2/hosts/1234/variables", R"({"awsEc2InstanceType":"t3.micro"})", "hosts"},
      {"ModifyTags",
       [&] {
         // The absent removals must appear as null in the body rather than be dropped from it.
         return api_->Hosts.ModifyTags(1234, std::vector<Tag>{{"env", "prod"}}, std::nullopt);
       },
       "PUT", "/api/v2/hosts/1234/tags",
       R"({"additions":[{"key":"env","value":"prod"}],"removals":null})", "hosts"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and counters pile up over the rows, so each row is judged by its difference from
    // these readings.
    const std::size_t before = server_.Requests().size();
    const Stats statsBefore = api_->GetStats();
    Reply r = c.call();
    ASSERT_TRUE(r.ok()) << r.Err.Text();
    ASSERT_TRUE(r.Response);
    EXPECT_EQ(r.Response->StatusCode, 200);

    auto seen = server_.Requests();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& req = seen.back();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    // The server hands over the body already decompressed, which is why it can be compared with
    // plain JSON although the header says gzip.
    EXPECT_EQ(req.body, c.body);
    auto header = [&](const char* name) {
      // A missing header yields a visible placeholder, so the comparison fails with a readable
      // message instead of dereferencing the end iterator.
      auto it = req.headers.find(name);
      return it == req.headers.end() ? std::string("<absent>") : it->second;
    };
    EXPECT_EQ(header("Accept"), "application/json");
    EXPECT_EQ(header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(header("Pragma"), "no-cache");
    EXPECT_EQ(header("User-Agent"), "pelorix-api-client/v0.2.4");
    EXPECT_EQ(header("Content-Type"), "application/json");
    EXPECT_EQ(header("Content-Encoding"), "gzip");

    // The compressed size is what is counted, under the path's first segment.
    const std::uint64_t sent = std::stoull(header("Content-Length"));
    const Stats after = api_->GetStats();
    EXPECT_EQ(after.Requests, statsBefore.Requests + 1);
    EXPECT_EQ(after.BytesSent, statsBefore.BytesSent + sent);
    // The key may not exist before the first request under it, and at() would throw then, so the
    // earlier count falls back to 0.
    EXPECT_EQ(
        after.BytesByKey.at(c.key),
        (statsBefore.BytesByKey.contains(c.key) ? statsBefore.BytesByKey.at(c.key) : 0) + sent);
  }
  EXPECT_TRUE(warnings_->Texts().empty());
}

// GetConfig is a GET with a body, which the server above does not read: this one shows the bytes.
TEST_F(ClientTest, GetConfigSendsAnEmptyObject) {
  RawOnceServer raw;
  // Redirects this test to the raw server; the client picks it up because it reads the base URL
  // anew for each request.
  SetBaseURL(raw.BaseURL());
  MapReply r = api_->Agents.GetConfig(1234, "px-hoststat");
  EXPECT_TRUE(r.ok()) << r.Err.Text();
  auto [head, body] = raw.Request();
  EXPECT_THAT(
      head, ::testing::StartsWith("GET /api/v2/hosts/1234/agents/px-hoststat/config HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Encoding: gzip"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Type: application/json"));
  EXPECT_THAT(head, HasSubstr(std::string("\r\nAuthorization: Bearer ") + kToken));
  // These are the bytes as sent, so the test must decompress them itself; the size counted below
  // is that of the compressed form.
  EXPECT_EQ(testing::GunzipWhole(body), "{}");
  EXPECT_EQ(api_->GetStats().BytesByKey.at("hosts"), body.size());
}

TEST_F(ClientTest, WithoutGzipBodyIsJsonAndLineBreak) {
  api_->SetGzip(false);
  Reply r = api_->Hosts.ReportVariables(7, {{"a", "1"}});
  ASSERT_TRUE(r.ok()) << r.Err.Text();
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // Nine bytes of JSON and the line break make ten, and the counter must include the line break.
  EXPECT_EQ(seen[0].body, "{\"a\":\"1\"}\n");
  EXPECT_EQ(seen[0].headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(api_->GetStats().BytesByKey.at("hosts"), seen[0].body.size());
}

TEST_F(ClientTest, CompressionLevelIsHonoured) {
  std::vector<std::uint64_t> sizes;
  // Level 0 stores the text without shrinking it, while 30 nearly identical tasks compress very
  // well at level 9. The first size must therefore be more than three times the second.
  for (int level : {0, 9}) {
    api_->SetCompressionLevel(level);
    const std::uint64_t before = api_->GetStats().BytesSent;
    ASSERT_TRUE(api_->Agents.CheckIn(1, "a", checkinStatus(30)).ok());
    sizes.push_back(api_->GetStats().BytesSent - before);
  }
  EXPECT_GT(sizes[0], 3 * sizes[1]);
  auto seen = server_.Requests();
  // After decompression the two bodies are equal: the level changes the size on the wire, not the
  // content.
  EXPECT_EQ(seen[0].body, seen[1].body);

  // The setter takes the number without complaint; the failure appears when a body is encoded.
  // Nothing is sent, so the server still has two requests.
  api_->SetCompressionLevel(11);
  Reply r = api_->Agents.CheckIn(1, "a", checkinStatus(1));
  EXPECT_EQ(r.Err.Text(), "gzip: invalid compression level: 11");
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(ClientTest, CheckInAnswers) {
  struct Case {
    std::string name;
    std::function<void()> answer;
    int wantStatus;
    std::string wantError;  // substring; empty: no error
  };
  const Case cases[] = {
      {"200 empty", [&] { answer(200); }, 200, ""},
      {"204", [&] { answer(204); }, 204, ""},
      {"404", [&] { answer(404, "no such host", "text/plain"); }, 404,
       "HTTP Status Code: 404 Not Found [sending "},
      {"500", [&] { answer(500); }, 500, "HTTP Status Code: 500 Internal Server Error [sending "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer();
    Reply r = api_->Agents.CheckIn(1234, "px-hoststat", checkinStatus(3));
    // An error status is still an answer, so Response must be set for the failing rows too.
    ASSERT_TRUE(r.Response);
    EXPECT_EQ(r.Response->StatusCode, c.wantStatus);
    if (c.wantError.empty()) {
      EXPECT_TRUE(r.ok()) << r.Err.Text();
    } else {
      ASSERT_FALSE(r.ok());
      // The size in the text is the compressed body size.
      const auto req = server_.Requests().back();
      // The expected text ends in "[sending ", so adding the number and the closing words gives
      // the complete message and allows an exact comparison.
      EXPECT_EQ(r.Err.Text(), c.wantError + req.headers.find("Content-Length")->second + " bytes]");
    }
  }
  // Failed answers carry no warning about their bodies.
  EXPECT_TRUE(warnings_->Texts().empty());
}

// The code says what kind of failure it is, for the callers' retry rules: passing failures
// (kUnavailable) against refusals, and answers that cannot be read.
TEST_F(ClientTest, FailureCodesFollowTheAnswer) {
  const struct {
    int status;
    ErrorCode code;
  } cases[] = {
      {200, ErrorCode::kOk},
      {204, ErrorCode::kOk},
      {400, ErrorCode::kInvalidArgument},
      {401, ErrorCode::kPermissionDenied},
      {403, ErrorCode::kPermissionDenied},
      {404, ErrorCode::kNotFound},
      {409, ErrorCode::kInvalidArgument},
      {429, ErrorCode::kUnavailable},
      {500, ErrorCode::kUnavailable},
      {503, ErrorCode::kUnavailable},
  };
  // An empty body is sent with each status, so the code can come only from the status and not from
  // decoding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    answer(c.status);
    Reply r = api_->Agents.CheckIn(1, "px-hoststat", checkinStatus(1));
    ASSERT_TRUE(r.Response);
    EXPECT_EQ(r.Response->StatusCode, c.status);
    EXPECT_EQ(r.code(), c.code) << r.Err.Text();
    EXPECT_EQ(r.ok(), c.code == ErrorCode::kOk);
  }

  // GetConfig decodes its answer, so a good status with unreadable text shows the decoding failure
  // on its own.
  answer(200, "oops", "text/plain");
  MapReply malformed = api_->Agents.GetConfig(1, "px-hoststat");
  EXPECT_EQ(malformed.code(), ErrorCode::kInternal) << malformed.Err.Text();

  // Nothing listens: no answer at all.
  SetBaseURL("http://127.0.0.1:1/api");
  Reply refused = api_->Events.Create(Event{});
  EXPECT_FALSE(refused.Response);
  EXPECT_EQ(refused.code(), ErrorCode::kUnavailable) << refused.Err.Text();
}

TEST_F(ClientTest, RedirectIsRefusedNotFollowed) {
  // Only the events path redirects. Had the client followed, the server would have recorded a
  // second request, which the count of one further down rules out.
  server_.Answer([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v2/events") {
      res.status = 301;
      res.set_header("Location", server_.BaseURL() + "/v2/elsewhere");
    }
  });
  // A password in the base URL stays out of the error, which callers log.
  std::string base = server_.BaseURL();
  SetBaseURL("http://agent:s3cret@" + base.substr(std::string("http://").size()));
  Reply r = api_->Events.Create(Event{});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.Err.Text(), HasSubstr("api-client does not follow HTTP redirects"));
  // The user name stays visible and only the password is replaced, so the message still shows
  // which URL was meant.
  EXPECT_THAT(r.Err.Text(), HasSubstr("agent:xxxxx@"));
  EXPECT_EQ(r.Err.Text().find("s3cret"), std::string::npos) << r.Err.Text();
  EXPECT_EQ(r.code(), ErrorCode::kInvalidArgument);
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->StatusCode, 301);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(api_->GetStats().Requests, 1u);
}

// Covers what the decoder accepts and how its errors combine with the status. Value is compared in
// every row, so a failed decode must leave it empty, even when a valid member came before the bad
// one.
TEST_F(ClientTest, GetConfigDecodesAnswers) {
  struct Case {
    std::string name;
    std::function<void()> answer;
    std::map<std::string, std::string> want;
    std::string wantError;  // substring; empty: no error
  };
  // Whether a length was announced matters for blank bodies: length 0 skips the decoder, an
  // unannounced blank body counts as no value, and two announced spaces are an error because
  // content was promised.
  const Case cases[] = {
      {"object",
       [&] { answer(200, R"({"log-level":"DEBUG","max-processes":"20"})"); },
       {{"log-level", "DEBUG"}, {"max-processes", "20"}},
       ""},
      {"unannounced length",
       [&] { answerChunked(200, R"({"a":"1","b":"x\u003cy"})"); },
       {{"a", "1"}, {"b", "x<y"}},
       ""},
      {"value followed by more", [&] { answer(200, R"({"a":"1"} {"b":"2"})"); }, {{"a", "1"}}, ""},
      {"null", [&] { answer(200, "null"); }, {}, ""},
      {"empty, length 0", [&] { answer(200); }, {}, ""},
      {"empty, unannounced", [&] { answerChunked(200, ""); }, {}, ""},
      {"white space, unannounced", [&] { answerChunked(200, " \n"); }, {}, ""},
      {"204", [&] { answer(204); }, {}, ""},
      {"white space, announced", [&] { answer(200, "  "); }, {}, "decoding answer"},
      {"malformed", [&] { answer(200, R"({"a":"1",)"); }, {}, "decoding answer"},
      {"malformed, unannounced", [&] { answerChunked(200, "{\"a\""); }, {}, "decoding answer"},
      {"not all texts",
       [&] { answer(200, R"({"a":"1","b":2})"); },
       {},
       R"(decoding answer: value of "b" is number, not a text)"},
      {"not an object", [&] { answer(200, R"(["a"])"); }, {}, "decoding answer"},
      {"nested value",
       [&] { answer(200, R"({"a":"1","b":{"c":"2"}})"); },
       {},
       R"(decoding answer: value of "b" is object, not a text)"},
      // Refused at the first bracket, without decoding (or holding) the rest. Just under the
      // answer's bound, which would refuse them first.
      {"almost a megabyte of [",
       [&] { answer(200, std::string(kConfigAnswerBytes - 1024, '[')); },
       {},
       "decoding answer: want an object of texts, got array"},
      {"deep nesting inside a member",
       [&] { answer(200, R"({"a":)" + std::string(kConfigAnswerBytes - 1024, '[')); },
       {},
       R"(decoding answer: value of "a" is array, not a text)"},
      {"too many members",
       [&] {
         std::string body = "{";
         // The inclusive bound makes one member more than allowed: k0 to k10000 are 10001. At
         // about 12 bytes each they take some 120 kB, well below the answer's own size limit, so
         // the member limit is what refuses them.
         for (std::size_t i = 0; i <= kMaxAnswerMembers; ++i) {
           body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
         }
         answer(200, body + "}");
       },
       {},
       "decoding answer: more than 10000 members"},
      {"last of a repeated member wins",
       [&] { answer(200, R"({"a":"1","a":"2"})"); },
       {{"a", "2"}},
       ""},
      {"500 with JSON",
       [&] { answer(500, R"({"a":"1"})"); },
       {{"a", "1"}},
       "HTTP Status Code: 500 Internal Server Error [sending "},
      {"500 malformed: status error wins",
       [&] { answer(500, "oops", "text/plain"); },
       {},
       "HTTP Status Code: 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer();
    MapReply r = api_->Agents.GetConfig(1, "px-hoststat");
    // For a 500 with valid JSON both the decoded value and the error are expected, so this check
    // does not depend on success.
    EXPECT_EQ(r.Value, c.want);
    if (c.wantError.empty()) {
      EXPECT_TRUE(r.ok()) << r.Err.Text();
    } else {
      EXPECT_THAT(r.Err.Text(), HasSubstr(c.wantError));
    }
  }
  // A decoded body is no unexpected payload.
  EXPECT_TRUE(warnings_->Texts().empty());
}

// The API's own account of a refusal is kept, bounded, for the caller's message.
TEST_F(ClientTest, ErrorAnswersKeepTheFirstBytesOfTheirBody) {
  answer(401, R"({"error":"token revoked"})");
  MapReply r = api_->Agents.GetConfig(1, "px-hoststat");
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->ErrorBody, R"({"error":"token revoked"})");
  // The text is longer than the limit and is not JSON: the body must be cut to 1024 bytes, and the
  // failed decode must not disturb it.
  answer(404, std::string(5000, 'x'), "text/plain");
  r = api_->Agents.GetConfig(1, "px-hoststat");
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->ErrorBody, std::string(kErrorBodyLimit, 'x'));
  // A success after two failures shows that the error body belongs to a single reply and is empty
  // for good answers.
  answer(200, R"({"a":"1"})");
  r = api_->Agents.GetConfig(1, "px-hoststat");
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->ErrorBody, "");
}

TEST_F(ClientTest, UnexpectedPayloadIsWarned) {
  // The JSON takes 14 bytes and the six bytes after it are unprintable, each shown as a dot,
  // including both halves of the two-byte character. That makes 20, so 30 of the 60 letters added
  // next fit into the excerpt of 50.
  std::string body = "{\"id\":\"evt-1\"}\n\t\x01\x7f\xc3\xa9";
  body += std::string(60, 'z');
  answer(200, body);
  Reply r = api_->Events.Create(Event{});
  ASSERT_TRUE(r.ok()) << r.Err.Text();
  // The number in brackets is the full body size, 80, not the length of the excerpt.
  EXPECT_EQ(warnings_->Texts(),
            std::vector<std::string>{Sprintf("POST /events unexpected payload[%d] %q", body.size(),
                                             "{\"id\":\"evt-1\"}......" + std::string(30, 'z'))});

  // The same answer without a Log set, or to a failed request, warns nobody.
  answerChunked(400, body);
  EXPECT_FALSE(api_->Events.Create(Event{}).ok());
  // With no log set, Do must skip the warning rather than call through a null pointer; the total
  // below stays at one.
  api_->SetLog(nullptr);
  answer(200, body);
  EXPECT_TRUE(api_->Events.Create(Event{}).ok());
  EXPECT_EQ(warnings_->Texts().size(), 1u);
}

// Each call reads at most its bound: a small one for answers nobody keeps, 1 MiB for the
// configuration. An answer beyond it fails the call instead of being held in memory.
TEST_F(ClientTest, AnswersAreBoundedPerCall) {
  // The body alone equals the bound, and since header and framing count too, the whole answer
  // exceeds it.
  const std::string overSmall = std::string(kSmallAnswerBytes, 'x');
  struct Case {
    std::string name;
    std::function<Reply()> call;
  };
  const Case small[] = {
      {"check-in", [&] { return api_->Agents.CheckIn(1234, "px-hoststat", checkinStatus(1)); }},
      {"event", [&] { return api_->Events.Create(Event{}); }},
      {"configuration report",
       [&] { return Reply(api_->Agents.ReportConfig(1234, "px-hoststat", {})); }},
      {"variables",
       [&] {
         return api_->Hosts.ReportVariables(1234, {{"a", "b"}});
       }},
      {"tags", [&] { return api_->Hosts.ModifyTags(1234, std::nullopt, std::nullopt); }},
      {"profile", [&] { return api_->Agents.SendProfile(1234, "px-hoststat", "heap", "p"); }},
  };
  for (const auto& c : small) {
    SCOPED_TRACE(c.name);
    answer(200, overSmall);
    Reply r = c.call();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.Err.Text(), HasSubstr(Sprintf("answer larger than %d bytes", kSmallAnswerBytes)));
    // The same body without an announced length: the limit must also hold when the size shows only
    // while reading.
    answerChunked(200, overSmall);
    r = c.call();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.Err.Text(), HasSubstr(Sprintf("answer larger than %d bytes", kSmallAnswerBytes)));
  }
  EXPECT_TRUE(warnings_->Texts().empty());

  // The configuration may be larger, up to its own bound.
  const std::string fits = "{\"big\":\"" + std::string(kConfigAnswerBytes - 4096, 'v') + "\"}";
  answer(200, fits);
  MapReply got = api_->Agents.GetConfig(1234, "px-hoststat");
  ASSERT_TRUE(got.ok()) << got.Err.Text();
  EXPECT_EQ(got.Value["big"].size(), kConfigAnswerBytes - 4096);

  // Here the value alone fills the bound, so the quotes, braces and chunk framing push the answer
  // over it.
  answerChunked(200, "{\"big\":\"" + std::string(kConfigAnswerBytes, 'v') + "\"}");
  got = api_->Agents.GetConfig(1234, "px-hoststat");
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.Err.Text(),
              HasSubstr(Sprintf("answer larger than %d bytes", kConfigAnswerBytes)));
  EXPECT_TRUE(got.Value.empty());
}

TEST_F(ClientTest, ProcessLogTakesWarnings) {
  auto capture = std::make_shared<testing::LogLines>();
  px::log::SetOutput(capture);
  api_->SetLog(ProcessLog());
  answer(200, "ok");
  Reply r = api_->Events.Create(Event{});
  // Restored before the first assertion, because a failing ASSERT leaves the function and would
  // keep the capture in place for later tests.
  px::log::SetOutput(px::log::StderrSink());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(capture->Lines().size(), 1u);
  EXPECT_THAT(capture->Lines()[0], HasSubstr("[WARN] pid["));
  EXPECT_THAT(capture->Lines()[0], HasSubstr("POST /events unexpected payload[2] \"ok\""));
}

TEST_F(ClientTest, ReadOnlySendsOnlyReads) {
  api_->SetReadOnly(true);
  answer(200, R"({"a":"b"})");
  Reply r = api_->Agents.CheckIn(1, "px-hoststat", checkinStatus(2));
  EXPECT_TRUE(r.ok());
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->StatusCode, 200);
  EXPECT_EQ(r.Response->Status, "200 OK");
  EXPECT_TRUE(server_.Requests().empty());
  // The suppressed check-in must leave all counters at zero, as nothing went out.
  EXPECT_EQ(api_->GetStats(), Stats{});

  // GetConfig is a GET, so it passes even though it carries a body.
  MapReply cfg = api_->Agents.GetConfig(1, "px-hoststat");
  EXPECT_TRUE(cfg.ok());
  EXPECT_EQ(cfg.Value, (std::map<std::string, std::string>{{"a", "b"}}));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "GET");
  EXPECT_EQ(api_->GetStats().Requests, 1u);
}

TEST_F(ClientTest, CountsByEndpointKey) {
  // The smallest useful body, the number 1, so that there are bytes to count under each key.
  const JsonBody one = [](JsonWriter& w) { w.Int(1); };
  struct Case {
    std::string path, key;
  };
  const Case cases[] = {
      {"/events", "events"}, {"/hosts/12/variables", "hosts"}, {"", "_"}, {"//x", "_"}, {"/", "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Stats before = api_->GetStats();
    // The reply is not examined: a request is counted whatever the server makes of its path.
    Reply r = api_->Do("POST", c.path, {}, &one, nullptr);
    const Stats after = api_->GetStats();
    EXPECT_EQ(after.Requests, before.Requests + 1);
    // Has to stop the test on failure, since at() in the next statement would throw for a missing
    // key.
    ASSERT_TRUE(after.BytesByKey.contains(c.key));
    EXPECT_GT(after.BytesByKey.at(c.key),
              before.BytesByKey.contains(c.key) ? before.BytesByKey.at(c.key) : 0);
  }

  // Without a body nothing is counted but the request.
  const Stats before = api_->GetStats();
  ASSERT_TRUE(api_->Do("GET", "/ping", {}, nullptr, nullptr).ok());
  const Stats after = api_->GetStats();
  EXPECT_EQ(after.Requests, before.Requests + 1);
  EXPECT_EQ(after.BytesByKey, before.BytesByKey);
  // Content-Type is sent even without a body.
  EXPECT_EQ(server_.Requests().back().headers.find("Content-Type")->second, "application/json");
}

TEST_F(ClientTest, BodyThatCannotBeWrittenIsNotSent) {
  Event ev;
  // JSON has no form for NaN, so the writer fails while the body is being encoded, before any
  // connection is made.
  ev.Score = std::nan("");
  Reply r = api_->Events.Create(ev);
  EXPECT_THAT(r.Err.Text(), HasSubstr("json: unsupported value: NaN"));
  EXPECT_EQ(r.code(), ErrorCode::kInternal);  // the same body would fail again
  EXPECT_FALSE(r.Response);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(api_->GetStats(), Stats{});
}

TEST_F(ClientTest, ProcessWideStatsSumAllClients) {
  // Clients from earlier tests stay in the process-wide list, so the sums do not start at zero.
  const Stats before = GetStats();
  auto other = NewClient("other");
  ASSERT_TRUE(api_->Events.Create(Event{}).ok());
  ASSERT_TRUE(other->Hosts.ReportVariables(3, {{"a", "b"}}).ok());
  ASSERT_TRUE(other->Events.Create(Event{}).ok());
  const Stats mine = api_->GetStats(), theirs = other->GetStats(), total = GetStats();
  EXPECT_EQ(total.Requests, before.Requests + 3);
  // Both clients had sent nothing when the first reading was taken, so their complete counts are
  // exactly what was added.
  EXPECT_EQ(total.BytesSent, before.BytesSent + mine.BytesSent + theirs.BytesSent);
  EXPECT_EQ(total.BytesByKey.at("events"),
            (before.BytesByKey.contains("events") ? before.BytesByKey.at("events") : 0) +
                mine.BytesByKey.at("events") + theirs.BytesByKey.at("events"));
  EXPECT_EQ(theirs.BytesByKey.at("hosts") + theirs.BytesByKey.at("events"), theirs.BytesSent);
}

TEST_F(ClientTest, HungServerIsCutOffByTheTimeLimit) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler holds its own copy of the future, so it does not depend on this function's locals.
  // The 30 seconds only bound the wait if the release never comes.
  server_.Answer([released](const httplib::Request&, httplib::Response&) {
    released.wait_for(std::chrono::seconds(30));
  });
  api_->SetTimeout(std::chrono::milliseconds(300));
  Reply r = api_->Agents.CheckIn(1, "px-hoststat", checkinStatus(1));
  // Lets the handler finish as soon as the call is back, so the test does not sit out the 30
  // seconds.
  release.set_value();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.code(), ErrorCode::kUnavailable);
  EXPECT_FALSE(r.Response);
  EXPECT_THAT(r.Err.Text(),
              HasSubstr(server_.BaseURL() + "/v2/hosts/1/agents/px-hoststat/checkin"));
  // A request that was cut off counts as sent.
  EXPECT_EQ(api_->GetStats().Requests, 1u);
}

TEST_F(ClientTest, NoResponseFromTransportIsAnError) {
  // Answers at once with an empty response, whose status code is 0. Do must treat that as no
  // answer, not as a success below 300. With nothing ever pending, cancelling has nothing to do.
  struct Silent : xnet::Transport {
    Result<xnet::Response> RoundTrip(const xnet::Request&) override { return xnet::Response{}; }
    void CancelRequest(const xnet::Request&) override {}
  };
  api_->SetTransport(std::make_shared<Silent>());
  Reply r = api_->Events.Create(Event{});
  EXPECT_EQ(r.Err, Error(ErrorCode::kUnavailable, "HTTP nil response"));
  EXPECT_FALSE(r.Response);
  EXPECT_EQ(api_->GetStats().Requests, 1u);
}

TEST_F(ClientTest, TokenAppearsInNoLogLineOrError) {
  auto capture = std::make_shared<testing::LogLines>();
  px::log::SetOutput(capture);
  // The lowest level is switched on so that debug lines are searched for the token as well.
  px::log::SetLevel(px::log::DEBUG);
  api_->SetLog(ProcessLog());

  std::vector<std::string> errors;
  auto collect = [&](const Reply& r) {
    if (!r.ok()) errors.push_back(r.Err.Text());
  };
  for (int status : {301, 400, 401, 403, 404, 500, 502}) {
    // The status is copied because the handler outlives the loop variable; the fixture is reached
    // by reference.
    server_.Answer([&, status](const httplib::Request& req, httplib::Response& res) {
      res.status = status;
      // Set on all rows, but among these statuses only 301 counts as a redirect; the others are
      // reported by their code.
      res.set_header("Location", "/api/v2/elsewhere");
      // A server that echoes what it was sent.
      res.set_content(req.get_header_value("Authorization"), "text/plain");
    });
    collect(api_->Agents.CheckIn(1, "px-hoststat", checkinStatus(1)));
    collect(api_->Agents.GetConfig(1, "px-hoststat"));
  }
  answer(200, "{\"a\":");
  collect(api_->Agents.GetConfig(1, "px-hoststat"));
  // Short, because the server now holds its answer back; it also applies to the last call, which
  // fails to connect.
  api_->SetTimeout(std::chrono::milliseconds(200));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_.Answer([released](const httplib::Request&, httplib::Response&) {
    released.wait_for(std::chrono::seconds(30));
  });
  collect(api_->Events.Create(Event{}));
  release.set_value();
  SetBaseURL("http://127.0.0.1:1/api");  // nothing listens on port 1
  collect(api_->Events.Create(Event{}));

  // Level and output are put back before the assertions, so that a failure cannot carry them into
  // other tests.
  px::log::SetLevel(px::log::INFO);
  px::log::SetOutput(px::log::StderrSink());
  // Seven statuses with two calls each can give 14 errors, and the three calls after the loop
  // bring it to 17 at most. The bound makes sure the search below has a real set of texts to look
  // through.
  EXPECT_GE(errors.size(), 16u);
  EXPECT_FALSE(capture->Lines().empty());  // the cancelled request is logged
  for (const auto& e : errors) EXPECT_THAT(e, Not(HasSubstr(kToken)));
  for (const auto& line : capture->Lines()) EXPECT_THAT(line, Not(HasSubstr(kToken)));
}

TEST_F(ClientTest, ConcurrentRequestsAreCountedOnce) {
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  const Stats before = GetStats();
  // Odd threads create events and even ones report variables, so two endpoint keys are updated in
  // the same map at the same time.
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop changes it while earlier threads are
    // still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (t % 2) {
          EXPECT_TRUE(api_->Events.Create(Event{}).ok());
        } else {
          EXPECT_TRUE(api_->Hosts.ReportVariables(1, {{"n", std::to_string(i)}}).ok());
        }
        (void)GetStats();
      }
    });
  }
  // All threads must be finished before the totals are read; only then are exactly 4 times 10
  // requests certain to be counted.
  for (auto& th : threads) th.join();
  // Adding 0u makes the expected number unsigned, like the counter it is compared with.
  EXPECT_EQ(api_->GetStats().Requests, kThreads * kEach + 0u);
  EXPECT_EQ(GetStats().Requests, before.Requests + kThreads * kEach);
  EXPECT_EQ(server_.Requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace px::api_client
