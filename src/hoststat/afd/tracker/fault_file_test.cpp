/*
 * Checks the fault-file codec both ways: an Event must come back equal after writing and reading,
 * and content that is not an Event must be refused for the expected reason. The second test is a
 * table of contents, verdicts and error fragments, with inputs on both sides of the nesting limit.
 */
#include "hoststat/afd/tracker/fault_file.h"

#include <gtest/gtest.h>

namespace px::tracker {
namespace {

TEST(FaultFile, AnEventSurvivesTheRoundTrip) {
  api_client::Event e;
  e.Start = 1700000000;
  e.UUID = "0123456789abcdef0123456789abcdef";
  e.Host = 4242;
  e.Type = "Disk Device Stall";
  e.Category = "stall:disk";
  e.Metric = "os.disk.sda.tput";
  e.Duration = 1;
  e.Level = "warn";
  e.Score = 7.5;
  e.Message = "Disk Stall - Device sda, Duration 1.000000, Severity 7.500000";
  auto text = EncodeFaultFile(e);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->back(), '\n');
  // find() gives the first line break, so this also rules out one inside the JSON.
  EXPECT_EQ(text->find('\n'), text->size() - 1);
  auto back = ParseFaultFile(*text);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, e);
}

TEST(FaultFile, WhatIsNotOneEventIsRefused) {
  // At 60000 bytes this stays under the size limit of 65536, so it is the depth check that refuses
  // it.
  std::string deep(60000, '[');
  // The outer object and 15 arrays make 16 levels, exactly the limit; the next string has 17.
  std::string nestedOk = R"({"start":1,"x":)" + std::string(15, '[') + std::string(15, ']') + "}";
  std::string nestedBad = R"({"start":1,"x":)" + std::string(16, '[') + std::string(16, ']') + "}";
  std::string bracketsInText = R"({"message":")" + std::string(100, '[') + R"("})";
  // The text alone fills the limit, and the 14 characters around it bring the content to 65550
  // bytes.
  std::string huge = R"({"message":")" + std::string(kMaxFaultFileBytes, 'a') + R"("})";
  struct Case {
    std::string name, content;
    bool ok;
    std::string error;  // part of the error text
  } cases[] = {
      {"empty", "", false, "invalid event JSON"},
      {"truncated", R"({"start":1,"uuid":"ab)", false, "invalid event JSON"},
      {"binary", std::string("\x00\xff\xfe{", 4), false, "invalid event JSON"},
      {"a list", "[1,2]", false, "not an object"},
      {"wrong member type", R"({"start":"soon"})", false, "\"start\""},
      {"two objects", R"({"start":1}{"start":2})", false, "invalid event JSON"},
      {"deeply nested", deep, false, "nested deeper than 16 levels"},
      {"nested just enough", nestedOk, true, ""},
      {"nested one too deep", nestedBad, false, "nested deeper than 16 levels"},
      {"brackets inside a text", bracketsInText, true, ""},
      {"huge", huge, false, "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = ParseFaultFile(c.content);
    EXPECT_EQ(e.ok(), c.ok);
    if (!c.ok) {
      EXPECT_NE(e.error().Text().find(c.error), std::string::npos) << e.error().Text();
    }
  }
}

}  // namespace
}  // namespace px::tracker
