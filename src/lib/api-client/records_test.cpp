/*
 * Pins the JSON text of the writer and the records byte for byte, then reads events back with
 * ParseEvent. Expected texts are literals, so a change in member order, escaping or number form
 * fails here even when the result is still valid JSON. The writer is tested first through bare
 * values, then through whole records, and the event parser last, partly on text produced by
 * ToJson.
 */
#include "api-client/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace px::api_client {
namespace {

// A failed write is reported and yields an empty text, because the result holds no value to
// dereference. The comparison in the caller then fails too.
std::string json(const JsonBody& body) {
  auto r = WriteJson(body);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : "";
}

TEST(JsonWriterTest, TextEscapes) {
  struct Case {
    // The inputs are std::string because one of them contains a NUL, which a plain C string would
    // end at; that case passes its length of 5 explicitly.
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", R"("ls\u2028ps\u2029")"},
      // Not UTF-8: a stray continuation byte, a cut sequence, an overlong form, a surrogate.
      {"a\x80z", R"("a\ufffdz")"},
      {"a\xE2\x82", R"("a\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json([&](JsonWriter& w) { w.String(c.in); }), c.want) << c.in;
  }
}

// The cases sit on both sides of the switch to exponent form: 1e20 is written out in full and 1e21
// is not, 1e-6 is a plain decimal and 1.5e-7 is not. Negative zero keeps its sign.
TEST(JsonWriterTest, Numbers) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-10, "-2.5e-10"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json([&](JsonWriter& w) { w.Float(c.in); }), c.want) << c.in;
  }
  EXPECT_EQ(json([](JsonWriter& w) {
              w.BeginArray();
              // 9223372036854775808 does not fit a signed 64-bit literal, so the minimum is built
              // by a subtraction.
              w.Int(-9223372036854775807LL - 1);
              w.Uint(18446744073709551615ULL);
              w.Bool(false);
              w.Null();
              w.EndArray();
            }),
            "[-9223372036854775808,18446744073709551615,false,null]");
}

// The object is closed properly after the bad number, which shows that the error survives later
// calls and is reported at the end.
TEST(JsonWriterTest, NonFiniteFloatIsAnError) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto r = WriteJson([&](JsonWriter& w) {
      w.BeginObject();
      w.Key("score");
      w.Float(v);
      w.EndObject();
    });
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Text().find("json: unsupported value"), std::string::npos);
  }
}

TEST(RecordsTest, AgentStatusInOrderWithTasks) {
  // The values are positional and follow the order of the fields in AgentStatus. The second task
  // has "<" and "&" in its texts to show that escaping reaches nested records.
  AgentStatus st{
      4711,
      "1.7.919",
      1700000000,
      "abc",
      1700000060,
      std::vector<AgentTaskStatus>{{"checkin", "OK", "", 1700000059}, {"a<b", "Error", "x&y", 0}}};
  EXPECT_EQ(*ToJson(st),
            R"({"pid":4711,"version":"1.7.919","started":1700000000,"sha":"abc","ts":1700000060,)"
            R"("tasks":[{"name":"checkin","status":"OK","event":"","ts":1700000059},)"
            R"({"name":"a\u003cb","status":"Error","event":"x\u0026y","ts":0}]})");
}

TEST(RecordsTest, ListsLeftUnsetAreNullAndEmptyListsAreEmpty) {
  EXPECT_EQ(*ToJson(AgentStatus{}),
            R"({"pid":0,"version":"","started":0,"sha":"","ts":0,"tasks":null})");
  AgentStatus empty;
  // Creates an empty list inside the optional, which is different from leaving it unset.
  empty.Tasks.emplace();
  EXPECT_EQ(*ToJson(empty), R"({"pid":0,"version":"","started":0,"sha":"","ts":0,"tasks":[]})");

  EXPECT_EQ(*ToJson(TagsPayload{}), R"({"additions":null,"removals":null})");
  TagsPayload tags{std::vector<Tag>{{"env", "prod"}, {"k", ""}},
                   std::vector<std::string>{"old", "a b"}};
  EXPECT_EQ(*ToJson(tags), R"({"additions":[{"key":"env","value":"prod"},{"key":"k","value":""}],)"
                           R"("removals":["old","a b"]})");
}

TEST(RecordsTest, EventOmitsEmptyOptionalMembers) {
  // Category, Action, Alert, Internal and Resolved keep their defaults and must be missing from
  // the text. Group is also empty but is still written, as "". Host and Digest hold the same
  // largest 64-bit value, one expected as a number and the other as a text.
  Event ev;
  ev.Start = 1700000000;
  ev.UUID = "0123456789abcdef0123456789abcdef";
  ev.Host = 18446744073709551615ULL;
  ev.Type = "disk.full";
  ev.Metric = "os.disk.bytes_free";
  ev.Duration = 1.5;
  ev.Level = "warn";
  ev.Score = 0.25;
  ev.Digest = 18446744073709551615ULL;
  ev.Message = "C:\\ <90%>";
  EXPECT_EQ(*ToJson(ev),
            R"({"start":1700000000,"uuid":"0123456789abcdef0123456789abcdef",)"
            R"("host":18446744073709551615,"type":"disk.full","group":"",)"
            R"("metric":"os.disk.bytes_free","duration":1.5,"level":"warn","score":0.25,)"
            R"("digest":"18446744073709551615","message":"C:\\ \u003c90%\u003e","meta":""})");

  // With the optional members set, they must appear at their declared places: category goes
  // between type and group, not at the end.
  ev.Category = "disk";
  ev.Group = "system";
  ev.Action = "act";
  ev.Alert = 3;
  ev.Internal = true;
  ev.Resolved = true;
  EXPECT_EQ(*ToJson(ev),
            R"({"start":1700000000,"uuid":"0123456789abcdef0123456789abcdef",)"
            R"("host":18446744073709551615,"type":"disk.full","category":"disk",)"
            R"("group":"system","metric":"os.disk.bytes_free","duration":1.5,"level":"warn",)"
            R"("score":0.25,"digest":"18446744073709551615","message":"C:\\ \u003c90%\u003e",)"
            R"("meta":"","action":"act","alert":3,"internal":true,"resolved":true})");
}

TEST(RecordsTest, ConfigDataSortedWithOmittedEmpties) {
  ConfigData d;
  // Inserted out of order on purpose: the expected text has "api-token" first. Its empty source
  // and the false flag of "log-level" are left out.
  d.Elems["log-level"] = {"INFO", "default", false};
  d.Elems["api-token"] = {"t", "", true};
  EXPECT_EQ(*ToJson(d), R"({"Elems":{"api-token":{"value":"t","sensitive":true},)"
                        R"("log-level":{"value":"INFO","source":"default"}}})");
  EXPECT_EQ(*ToJson(ConfigData{}), R"({"Elems":{}})");
}

TEST(EventJsonTest, RoundTrip) {
  // Every field but Group differs from its default, so a member lost on the way would show in the
  // comparison, which covers all fields. The digest is above the signed 64-bit range, and the
  // score is written in exponent form.
  Event ev{
      1700000000, "u",    42,  "t", "c",  "",  "m", 2.5, "info", -1e-9, 12345678901234567890ULL,
      "msg <&>",  "meta", "a", 7,   true, true};
  auto text = ToJson(ev);
  ASSERT_TRUE(text.ok());
  auto back = ParseEvent(*text);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, ev);

  // An unknown member, even one holding an array, is skipped, and null leaves the field at its
  // default.
  auto partial = ParseEvent(R"({"uuid":"x","extra":[1,2],"meta":null})");
  ASSERT_TRUE(partial.ok()) << partial.error().Text();
  EXPECT_EQ(partial->UUID, "x");
  EXPECT_EQ(partial->Meta, "");
}

TEST(EventJsonTest, MalformedInputIsAnError) {
  // The first four are not one JSON object. The others have a member of the wrong type or out of
  // range: 4294967296 is 2^32, one too many for start, and the last digest is 2^64.
  const char* bad[] = {
      "",
      "{",
      R"({"uuid":"x"} trailing)",
      "[]",
      R"({"start":-1})",
      R"({"start":4294967296})",
      R"({"start":1.5})",
      R"({"uuid":5})",
      R"({"digest":123})",
      R"({"digest":"12x"})",
      R"({"digest":""})",
      R"({"digest":"18446744073709551616"})",
      R"({"internal":"true"})",
      R"({"score":"1"})",
  };
  for (const char* text : bad) {
    auto r = ParseEvent(text);
    EXPECT_FALSE(r.ok()) << text;
    // The error may be read only when there is one; the expectation above lets the loop go on
    // after a failure.
    if (!r.ok()) {
      EXPECT_FALSE(r.error().Text().empty());
    }
  }
}

}  // namespace
}  // namespace px::api_client
