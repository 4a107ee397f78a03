/*
 * Runs samples through a real mapper into a page and compares the text that comes out, then checks
 * number writing and format choice on their own. The fixture holds the mapper and the page
 * together because an entry is tied to the mapper's series, and both must see the same series from
 * one feed to the next. Times are offsets from a fixed zero point, so expiry is tested without
 * waiting.
 */
#include "hoststat/prom/page.h"

#include <gtest/gtest.h>

namespace px::prom {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Calls Map and Set itself instead of Take, so each point takes the page's lock separately. The
// same time goes to both: the mapper uses it to forget series, the page to expire entries.
struct PageFixture {
  Mapper mapper;
  Page page;
  Page::Clock::time_point t0{};
  void feed(const telemetry::Sample& s, Page::Clock::time_point at) {
    mapper.Map(
        s, [&](const Series& series, double v, std::int64_t ms) { page.Set(series, v, ms, at); },
        at);
  }
  std::string render(Format f) {
    std::string out;
    page.Render(f, out);
    return out;
  }
};

// Four points that between them cover a running total scaled to seconds, two series of one family,
// a reading of zero, and a count that the mapper sums.
telemetry::Sample reading(ts::Ts second) {
  telemetry::Sample s(42, second);
  s.Add("os.cpu.user_us", 1'500'000, telemetry::kDerive);
  s.Add("os.disk.sda.write_tput", 12.5, telemetry::kGauge);
  s.Add("os.disk.sdb.write_tput", 0, telemetry::kGauge);
  s.Add("agents.all.api.total.req_count", 2, telemetry::kCount);
  return s;
}

// The sample lists the agents point last, yet it comes first on the page, which shows the sorting
// by key. The same page is rendered twice to show what differs: OpenMetrics drops "_total" from
// the header names but not from the samples, escapes the quotes in help text, writes seconds
// instead of milliseconds and ends with "# EOF".
TEST(Page, BothFormatsWriteEveryFamilyOnceWithItsSeries) {
  PageFixture f;
  f.feed(reading(1700000000), f.t0);
  EXPECT_EQ(f.render(Format::kText),
            "# HELP agents_api_requests_total API requests (agent=\"all\": of the agents on this "
            "host)\n"
            "# TYPE agents_api_requests_total counter\n"
            "agents_api_requests_total{agent=\"all\",host_id=\"42\"} 2 1700000000000\n"
            "# HELP os_cpu_user_seconds_total CPU time in user mode, summed over processors "
            "(Linux: with nice time)\n"
            "# TYPE os_cpu_user_seconds_total counter\n"
            "os_cpu_user_seconds_total{host_id=\"42\"} 1.5 1700000000000\n"
            "# HELP os_disk_writes_per_second Writes per second\n"
            "# TYPE os_disk_writes_per_second gauge\n"
            "os_disk_writes_per_second{disk=\"sda\",host_id=\"42\"} 12.5 1700000000000\n"
            "os_disk_writes_per_second{disk=\"sdb\",host_id=\"42\"} 0 1700000000000\n");
  EXPECT_EQ(f.render(Format::kOpenMetrics),
            "# HELP agents_api_requests API requests (agent=\\\"all\\\": of the agents on this "
            "host)\n"
            "# TYPE agents_api_requests counter\n"
            "agents_api_requests_total{agent=\"all\",host_id=\"42\"} 2 1700000000\n"
            "# HELP os_cpu_user_seconds CPU time in user mode, summed over processors (Linux: "
            "with nice time)\n"
            "# TYPE os_cpu_user_seconds counter\n"
            "os_cpu_user_seconds_total{host_id=\"42\"} 1.5 1700000000\n"
            "# HELP os_disk_writes_per_second Writes per second\n"
            "# TYPE os_disk_writes_per_second gauge\n"
            "os_disk_writes_per_second{disk=\"sda\",host_id=\"42\"} 12.5 1700000000\n"
            "os_disk_writes_per_second{disk=\"sdb\",host_id=\"42\"} 0 1700000000\n"
            "# EOF\n");
}

// The latest reading replaces the one before; a series without readings for five minutes
// leaves the page, the others stay.
TEST(Page, LatestValueAndStaleSeriesLeave) {
  PageFixture f;
  f.feed(reading(100), f.t0);
  // Just two of the four series get a second reading, so the other two keep their age from t0.
  telemetry::Sample later(42, 101);
  later.Add("os.disk.sda.write_tput", 3, telemetry::kGauge);
  later.Add("agents.all.api.total.req_count", 1, telemetry::kCount);
  f.feed(later, f.t0 + minutes(3));
  f.page.Expire(f.t0 + minutes(3));
  // At minute 3 nothing is older than five minutes, so all four stay.
  EXPECT_EQ(f.page.Size(), 4u);
  const std::string page = f.render(Format::kText);
  EXPECT_NE(page.find("{disk=\"sda\",host_id=\"42\"} 3 101000\n"), std::string::npos) << page;
  // The count shows the mapper's sum, 2 + 1 = 3, while the gauge above it simply took its new
  // value, 3.
  EXPECT_NE(page.find("{agent=\"all\",host_id=\"42\"} 3 101000\n"), std::string::npos) << page;

  // The sdb and CPU entries are now 5 min 1 s old and go; sda and the request count were read at
  // minute 3, are 2 min 1 s old and stay.
  f.page.Expire(f.t0 + minutes(5) + seconds(1));
  const std::string after = f.render(Format::kText);
  EXPECT_EQ(f.page.Size(), 2u);
  EXPECT_EQ(after.find("sdb"), std::string::npos) << after;
  EXPECT_EQ(after.find("os_cpu_user"), std::string::npos) << after;
  EXPECT_NE(after.find("sda"), std::string::npos) << after;
}

// A point that comes with another type letter gets a new series from the mapper, under the
// same key: it replaces the old one on the page instead of showing twice.
TEST(Page, OneLinePerKey) {
  PageFixture f;
  // Each round changes the type of bytes_free, which makes the mapper replace its series, while
  // bytes_used keeps its series throughout. The type letter also serves as value and as offset of
  // the second, so each round's output can be told apart.
  for (std::uint8_t type : {telemetry::kGauge, telemetry::kDerive, telemetry::kGauge}) {
    telemetry::Sample s(42, 100 + type);
    s.Add("os.mem.bytes_free", type, type);
    s.Add("os.mem.bytes_used", 1, telemetry::kGauge);
    f.feed(s, f.t0);
    // After this the existing keys are all in the sorted part, so the next round has to find them
    // there by binary search and not in the tail.
    f.render(Format::kText);  // sorts what is new
  }
  EXPECT_EQ(f.page.Size(), 2u);
  const std::string page = f.render(Format::kText);
  // The last round was a gauge, letter 'g' with code 103: value 103, read at second 100 + 103 =
  // 203.
  EXPECT_NE(page.find("os_mem_free_bytes{host_id=\"42\"} 103 203000\n"), std::string::npos) << page;
}

TEST(Page, ValuesAndTimestamps) {
  // Finite values take the shorter of plain and exponent form: 1e21 would need 22 digits written
  // out, while 123456789012 is shorter without an exponent.
  const std::pair<double, const char*> values[] = {
      {0, "0"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {0.1, "0.1"},
      {123456789012, "123456789012"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (const auto& [v, want] : values) {
    std::string out;
    AppendValue(out, v);
    EXPECT_EQ(out, want);
  }
  // OpenMetrics writes seconds: a reading's millisecond part, when it has one, as decimals.
  Family fam{"x", Kind::kGauge, "h"};
  // Built by hand, without a mapper: the page needs just the family, the key and an address that
  // stays the same. With no labels, the key is the bare name.
  Series s;
  s.family = &fam;
  s.key = "x";
  Page page;
  // 250 ms past a whole second, so the decimals have to appear.
  page.Set(s, 1, 1700000000250, {});
  std::string out;
  page.Render(Format::kOpenMetrics, out);
  EXPECT_NE(out.find("x 1 1700000000.250\n"), std::string::npos) << out;
}

TEST(Negotiation, OpenMetricsOnlyWhenAskedForAtLeastAsMuch) {
  // Covers a missing preference, wildcards, mixed case and unreadable q values. In the Prometheus
  // header the best q is 1 for OpenMetrics, from the element without a q, against 0.5 for text.
  // "q=bad" counts as 0, so OpenMetrics is refused just as with "q=0".
  const std::pair<const char*, Format> cases[] = {
      {"", Format::kText},
      {"*/*", Format::kText},
      {"text/plain;version=0.0.4", Format::kText},
      {"application/openmetrics-text", Format::kOpenMetrics},
      {"Application/OpenMetrics-Text; version=1.0.0", Format::kOpenMetrics},
      // What Prometheus 2.42 sends.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Format::kOpenMetrics},
      {"text/plain;q=0.9,application/openmetrics-text;q=0.5", Format::kText},
      {"application/openmetrics-text;q=0", Format::kText},
      {"application/openmetrics-text;q=bad", Format::kText},
      {"application/json", Format::kText},
  };
  for (const auto& [accept, want] : cases) {
    EXPECT_EQ(NegotiateFormat(accept), want) << accept;
  }
  // Scrapers choose their parser by this header, so the exact strings matter, version included.
  EXPECT_EQ(ContentType(Format::kText), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(ContentType(Format::kOpenMetrics),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

}  // namespace
}  // namespace px::prom
