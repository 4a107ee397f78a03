/*
 * Tests the load-average and CPU-frequency collectors, first their text parsers on literal strings
 * and then the collector loops. The loops run under testing::RunCollector against a scripted
 * source that gives up one queued answer per read, so the position of an answer in the queue
 * decides which tick it belongs to. What comes out is judged by two records, the check-in history
 * and the samples sent. The last test goes without the script and the runner: it hands a default
 * LoadSource to both collectors and then looks at what is left in the channels.
 */
#include "hoststat/sys/stats/load.h"

#include <gtest/gtest.h>

#include <deque>

#include "hoststat/checkin/recording_state.h"
#include "testing/base/log_capture.h"
#include "testing/collector/collector_run.h"

namespace px::sys::stats {
namespace {

using H = testing::History;

// The extra 7 ms must not show in a sample: at(100) is 100.007 s, and the tests below expect the
// Timestamp 100.
polytick::Tick at(std::int64_t unix) {
  return polytick::Tick(std::chrono::seconds(unix)) + std::chrono::milliseconds(7);
}

TEST(ParseLoadavg, Cases) {
  struct Case {
    const char* text;
    std::optional<std::array<double, 3>> want;
  };
  // Parsing is all or nothing. Three good numbers are not enough without a further field, since a
  // text that stops there may have lost digits of the third. The newline at the end is optional,
  // as the second case shows.
  const Case cases[] = {
      {"0.90 1.41 0.87 3/145 11232\n", std::array{0.90, 1.41, 0.87}},
      {"12.00 0.00 100.50 1/1 1", std::array{12.0, 0.0, 100.5}},
      {"", std::nullopt},
      {"0.90 1.41\n", std::nullopt},
      {"0.90 1.41 0.87", std::nullopt},  // cut short after the third field
      {"0.90 x 0.87 3/145 1\n", std::nullopt},
      {"0.90 -1 0.87 3/145 1\n", std::nullopt},
      {"nan 1 1 3/145 1\n", std::nullopt},
      {"1,5 1 1 3/145 1\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseLoadavg(c.text), c.want) << c.text;
}

TEST(ParseCpuFreqsMhz, Cases) {
  struct Case {
    std::vector<std::string> texts;
    std::optional<double> want;
  };
  // Texts are in kHz and the result in MHz: (2400000 + 800000 + 1000000) / 3 = 1400000 kHz gives
  // 1400. One unreadable text voids the whole result instead of being left out of the mean.
  const Case cases[] = {
      {{"2400000\n"}, 2400},  {{"2400000\n", "800000\n", "1000000"}, 1400},     {{}, std::nullopt},
      {{"\n"}, std::nullopt}, {{"2400000\n", "<unsupported>\n"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCpuFreqsMhz(c.texts), c.want);
}

// A source that answers from scripts: nothing means the read fails.
struct Scripted {
  // A test must queue at least one answer per tick, as front() on an empty deque is undefined.
  std::deque<std::optional<std::string>> loadavg;
  // An empty vector differs from nullopt: the read worked, but no processor reports a frequency.
  std::deque<std::optional<std::vector<std::string>>> freqs;
  // The callbacks hold this, so the Scripted object has to outlive the source made from it.
  LoadSource source() {
    LoadSource s;
    s.measured = true;
    s.ReadLoadavg = [this] {
      // Copies the answer out first, because pop_front() destroys the element that front() refers
      // to.
      auto v = loadavg.front();
      loadavg.pop_front();
      return v;
    };
    s.ReadCpuFreqs = [this] {
      auto v = freqs.front();
      freqs.pop_front();
      return v;
    };
    return s;
  }
};

// n ticks, one a second from 100.
std::vector<polytick::Tick> ticksFrom100(int n) {
  std::vector<polytick::Tick> ticks;
  for (int i = 0; i < n; ++i) ticks.push_back(at(100 + i));
  return ticks;
}

TEST(GetLoadavg, ReportsEachReading) {
  Scripted fake;
  // A failed read and an unparsable text both give Error and no sample, and neither ends the loop:
  // the fourth tick reports again.
  fake.loadavg = {"0.5 0.25 2 1/2 3\n", std::nullopt, "garbled\n", "1 2 3 1/2 3\n"};
  const auto run = testing::RunCollector(ticksFrom100(4), [&](auto& out, auto& ticks, auto& st) {
    GetLoadavg(out, 5, ticks, st, fake.source());
  });
  EXPECT_EQ(run.history, (H{{"OK", ""}, {"Error", ""}, {"Error", ""}, {"OK", ""}}));
  ASSERT_EQ(run.samples.size(), 2u);
  const telemetry::Sample* a = &run.samples[0];
  // Comes from the fourth tick, so its time is 103: failed ticks leave a gap and do not shift
  // later samples.
  const telemetry::Sample* b = &run.samples[1];
  EXPECT_EQ(a->Host, 5u);
  EXPECT_EQ(a->Timestamp, 100u);
  EXPECT_EQ(a->GetNumMetrics(), 3);
  EXPECT_EQ(a->Get("os.cpu.loadavg_1m"), 0.5);
  EXPECT_EQ(a->Get("os.cpu.loadavg_5m"), 0.25);
  EXPECT_EQ(a->Get("os.cpu.loadavg_15m"), 2);
  EXPECT_EQ(b->Timestamp, 103u);
  EXPECT_EQ(b->Get("os.cpu.loadavg_15m"), 3);
  for (const auto& p : a->Points()) EXPECT_EQ(p.Type, telemetry::kGauge);
}

TEST(GetCpusFreq, MeanOfTheProcessorsThatReportOne) {
  Scripted fake;
  using V = std::vector<std::string>;
  // One answer a tick: a mean of 2000 MHz, no processors, a failed read, a text that is no number,
  // and 1500 MHz.
  fake.freqs = {V{"1000000\n", "3000000\n"}, V{}, std::nullopt, V{"x"}, V{"1500000"}};
  const auto run = testing::RunCollector(ticksFrom100(5), [&](auto& out, auto& ticks, auto& st) {
    GetCpusFreq(out, 5, ticks, st, fake.source());
  });
  // A host without frequency scaling sends nothing and is fine.
  EXPECT_EQ(run.history, (H{{"OK", ""}, {"OK", ""}, {"Error", ""}, {"Error", ""}, {"OK", ""}}));
  ASSERT_EQ(run.samples.size(), 2u);
  const telemetry::Sample* a = &run.samples[0];
  const telemetry::Sample* b = &run.samples[1];
  EXPECT_EQ(a->Get("os.cpu.freq_mhz"), 2000);
  EXPECT_EQ(a->GetNumMetrics(), 1);
  EXPECT_EQ(b->Timestamp, 104u);
  EXPECT_EQ(b->Get("os.cpu.freq_mhz"), 1500);
}

TEST(Unmeasured, LoadavgLogsAndBothReturnAtOnce) {
  testing::LogCapture sink(log::DEBUG);
  chan::Chan<polytick::Tick> ticks(1);
  // The queue stays open with one tick in it. A collector that entered its loop would take the
  // tick and then wait for another, so coming back at all is part of the check.
  ASSERT_TRUE(ticks.Send(polytick::Tick{}));
  chan::Chan<telemetry::Sample> out(1);
  checkin::RecordingState st;
  GetLoadavg(out, 1, ticks, st, LoadSource{});
  GetCpusFreq(out, 1, ticks, st, LoadSource{});
  EXPECT_NE(sink->Text().find("] GetLoadavg unimplemented\n"), std::string::npos);
  EXPECT_NE(sink->Text().find("[DEBUG]"), std::string::npos);
  EXPECT_TRUE(ticks.TryRecv());  // not taken
  EXPECT_FALSE(out.TryRecv());
  EXPECT_TRUE(st.History().empty());
}

}  // namespace
}  // namespace px::sys::stats
