/*
 * Checks name scrubbing and pattern matching with tables of cases, then the sample built on them:
 * storing, replacing, growing, copying, moving, flattening and querying. Results that list points
 * are compared without regard to order, because Points promises none.
 */
#include "core/telemetry/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace px::telemetry {
namespace {

using ::testing::UnorderedElementsAre;

// In "Ethernet (2)" the space becomes '_', the '(' adds nothing as the output already ends in '_',
// and the ')' becomes the trailing '_'.
TEST(Scrub, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"C:", "c_"},
      {"Local Area Connection* 2", "local_area_connection_2"},
      {"_Total", "total"},
      {"a__b", "a_b"},
      {"px-hoststat", "px_hoststat"},
      {"Ethernet (2)", "ethernet_2_"},
      {"", ""},
      {"\xC3\x84"
       "B",
       "b"},  // "ÄB": both bytes of Ä are dropped at the start
      {"a\xC3\x84"
       "b",
       "a_b"},
      {"--", ""},
      {"a-", "a_"},
      {"what?", "what?"},
      {"os.disk", "os_disk"},
      {std::string("a\0b", 3), "a_b"},
      {"ABCXYZ0189", "abcxyz0189"},
      {"@[`{", ""},  // the neighbours of the letter ranges are separators
  };
  for (const Case& c : cases) EXPECT_EQ(ScrubMetricNameComponent(c.in), c.want) << c.in;
}

// For "os.disk.c_.x.tput" the '%' takes "c_", the dots match, and then 't' against 'x' ends the
// match: one '%' does not span two components.
TEST(MatchPattern, Cases) {
  struct Case {
    std::string pattern, name;
    bool match;
    std::string substring;
  } cases[] = {
      {"os.disk.%.tput", "os.disk.c_.tput", true, "c_"},
      {"os.disk.%.tput", "os.disk..tput", true, ""},
      {"os.disk.%.tput", "os.disk.c_.x.tput", false, ""},
      {"os.disk.%.tput", "os.disk.c_.tpux", false, ""},
      {"os.disk.%.tput", "os.disk.c_", false, ""},
      {"os.disk.%", "os.disk.d_", true, "d_"},
      {"os.disk.%", "os.disk.", false, ""},
      {"os.disk.%.percent_free", "os.disk.d_.percent_free", true, "d_"},
      {"os.%.%.tput", "os.disk.e_.tput", true, "e_"},  // the last '%' is reported
      {"os.cpu.util_pml", "os.cpu.util_pml", true, ""},
      {"os.cpu.util_pml", "os.cpu.util_pm", false, ""},
      {"os.cpu.util_pml", "os.cpu.util_pmlx", false, ""},
      {"", "", true, ""},
      {"", "a", false, ""},
      {"a", "", false, ""},
      {"%", "abc", true, "abc"},
      {"%", "a.b", false, ""},
  };
  for (const Case& c : cases) {
    std::string sub;
    EXPECT_EQ(MatchPattern(c.pattern, c.name, &sub), c.match) << c.pattern << " ~ " << c.name;
    // After a failed match the substring may hold what a '%' took before the failure, such as "c_"
    // for "os.disk.c_.tpux", so it is compared only on success.
    if (c.match) {
      EXPECT_EQ(sub, c.substring) << c.pattern << " ~ " << c.name;
    }
  }
  // A caller that needs only the yes or no may pass null.
  EXPECT_TRUE(MatchPattern("a.%", "a.b", nullptr));
}

TEST(Sample, AddGetHasReplace) {
  Sample s = NewSample(42, 1000);
  EXPECT_EQ(s.Host, 42u);
  EXPECT_EQ(s.Timestamp, 1000u);
  EXPECT_EQ(s.GetNumMetrics(), 0);
  EXPECT_FALSE(s.Has("os.mem.bytes_free"));
  EXPECT_EQ(s.Get("os.mem.bytes_free"), 0);

  s.Add("os.mem.bytes_free", 5, kGauge);
  s.Add("os.cpu.user_us", 7, kDerive);
  s.Add("os.mem.bytes_free", 6, kCount);  // replaces value and type
  EXPECT_EQ(s.GetNumMetrics(), 2);
  EXPECT_TRUE(s.Has("os.mem.bytes_free"));
  EXPECT_EQ(s.Get("os.mem.bytes_free"), 6);
  EXPECT_EQ(s.Get("os.cpu.user_us"), 7);
  EXPECT_FALSE(s.Has("os.mem"));  // names are whole, not prefixes
  const auto& pts = s.Points();
  // Get returns the value alone, so the replaced type has to be read from the point itself.
  auto it = std::find_if(pts.begin(), pts.end(),
                         [](const Specimen& p) { return p.Name == "os.mem.bytes_free"; });
  ASSERT_NE(it, pts.end());
  EXPECT_EQ(it->Type, kCount);
}

// The index appears at 25 points with 128 slots and doubles at 65, 129, 257, 513 and 1025 points,
// so 1500 points end with 4096 slots.
TEST(Sample, LargeSamplesKeepNamesUnique) {
  // Enough points to pass every growth step of the lookup structure.
  constexpr int kPoints = 1500;
  auto name = [](int i) { return "os.ps.program_" + std::to_string(i) + ".user_us"; };
  Sample s(1, 2);
  for (int i = 0; i < kPoints; ++i) {
    s.Add(name(i), i, kGauge);
    ASSERT_EQ(s.GetNumMetrics(), i + 1);
    ASSERT_EQ(s.Get(name(i / 2)), i / 2) << i;  // earlier points stay found while growing
  }
  const Sample before = s;
  // Every third name is added again, now through the index. The count must not change, and the
  // other two thirds must keep their values.
  for (int i = 0; i < kPoints; i += 3) s.Add(name(i), -i, kCount);
  EXPECT_EQ(s.GetNumMetrics(), kPoints);
  for (int i = 0; i < kPoints; ++i) {
    ASSERT_TRUE(s.Has(name(i)));
    ASSERT_EQ(s.Get(name(i)), i % 3 == 0 ? -i : i) << i;
    ASSERT_EQ(before.Get(name(i)), i) << i;  // a copy is independent
  }
  // These names resemble stored ones or are empty, so each lookup must end at a free slot instead
  // of returning a neighbour. The last is one past the highest number added.
  EXPECT_FALSE(s.Has("os.ps.program_.user_us"));
  EXPECT_FALSE(s.Has(""));
  EXPECT_EQ(s.Get(name(kPoints)), 0);
  // The contiguous view holds every point once.
  std::set<std::string> names;
  for (const Specimen& p : s.Points()) names.insert(p.Name);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kPoints));
  // A moved sample keeps working.
  Sample moved = std::move(s);
  // The first Add must find the old point through the moved index and replace it. The second is a
  // new name, so the count rises by just one.
  moved.Add(name(7), 70, kGauge);
  moved.Add("new", 1, kGauge);
  EXPECT_EQ(moved.Get(name(7)), 70);
  EXPECT_EQ(moved.GetNumMetrics(), kPoints + 1);
}

TEST(Sample, GetObservationsCarriesHostAndTimestamp) {
  Sample s(7, 123);
  s.Add("a", 1, kGauge);
  s.Add("b", 2, kCount);
  s.Add("c", 3, kDerive);
  std::vector<std::string> got;
  for (const Observation& o : s.GetObservations()) {
    EXPECT_EQ(o.Host, 7u);
    EXPECT_EQ(o.Timestamp, 123u);
    // Name, whole value and type letter go into one string, such as "a=1g", so a single comparison
    // covers all three.
    got.push_back(o.Name + "=" + std::to_string(static_cast<int>(o.Value)) +
                  static_cast<char>(o.Type));
  }
  EXPECT_THAT(got, UnorderedElementsAre("a=1g", "b=2c", "c=3d"));
  EXPECT_TRUE(Sample().GetObservations().empty());
}

TEST(Sample, GetMatches) {
  Sample s(1, 1);
  s.Add("os.disk.c_.tput", 10, kGauge);
  s.Add("os.disk.d_.tput", 20, kGauge);
  s.Add("os.disk.d_.percent_free", 30, kGauge);
  s.Add("os.disk.c_.x.tput", 40, kGauge);
  std::vector<std::string> got;
  // Two of the four points match: "percent_free" differs from "tput" at its first letter, and
  // "c_.x" has a component too many.
  for (const SpecimenMatch& m : s.GetMatches("os.disk.%.tput")) {
    got.push_back(m.Substring + ":" + m.Match.Name + "=" + std::to_string(int(m.Match.Value)));
  }
  EXPECT_THAT(got, UnorderedElementsAre("c_:os.disk.c_.tput=10", "d_:os.disk.d_.tput=20"));
  EXPECT_TRUE(s.GetMatches("os.net.%.tput").empty());
  EXPECT_TRUE(Sample().GetMatches("%").empty());
}

}  // namespace
}  // namespace px::telemetry
