#pragma once
// Checks of what the aggregator's senders deliver: queues of samples to send, the set of
// observations that must come out, and its comparison with what did.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/aggregator/send_support.h"
#include "core/aggregator/sender.h"
#include "core/chan/chan.h"
#include "core/sampletap/sample_tap.h"
#include "core/telemetry/telemetry.h"
#include "core/ts/ts.h"

namespace px::testing {

// got and want hold the same observations, in any order; timestamps are compared only
// withTimestamp.
inline void ExpectSameSet(std::vector<telemetry::Observation> got,
                          const std::vector<telemetry::Observation>& want, bool withTimestamp) {
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].Name);
    EXPECT_EQ(got[i].Host, want[i].Host);
    EXPECT_EQ(got[i].Name, want[i].Name);
    EXPECT_EQ(got[i].Value, want[i].Value);
    EXPECT_EQ(got[i].Type, want[i].Type);
    if (withTimestamp) {
      EXPECT_EQ(got[i].Timestamp, want[i].Timestamp);
    }
  }
}

// A closed queue holding the samples.
inline std::shared_ptr<aggregator::SampleQueue> QueueOf(std::vector<telemetry::Sample> samples) {
  auto q = std::make_shared<aggregator::SampleQueue>(samples.size() + 1);
  for (telemetry::Sample& s : samples) EXPECT_TRUE(q->TrySend(std::move(s)));
  q->Close();
  return q;
}

// Every sample that has points, with the self-metric the sender adds.
inline std::vector<telemetry::Observation> WithSelfMetric(std::vector<telemetry::Sample> samples,
                                                          const std::string& agent) {
  std::vector<telemetry::Observation> out;
  for (telemetry::Sample& s : samples) {
    aggregator::addSelfMetric(s, aggregator::selfMetricName(agent));
    for (auto& o : s.GetObservations()) out.push_back(o);
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  return out;
}

// Samples of distinct names, so that the delivered set can be compared; the first has no
// points.
inline std::vector<telemetry::Sample> SomeSamples(ts::Ts second) {
  std::vector<telemetry::Sample> out;
  for (int k = 0; k < 4; ++k) {
    telemetry::Sample s(42, second);
    for (int i = 0; i < 12 * k; ++i) {
      s.Add("os.s" + std::to_string(k) + ".p" + std::to_string(i) + ".bytes_free", i * 0.5 - 3,
            'g');
    }
    out.push_back(std::move(s));
  }
  out.back().Add("os.s3.rate", 1500, 't');
  return out;
}

inline std::vector<telemetry::Sample> CopyOf(const std::vector<telemetry::Sample>& v) { return v; }

// True once the sender said it is done, within five seconds.
inline bool WaitDone(aggregator::DoneQueue& done) {
  chan::Unit u;
  return done.RecvFor(u, std::chrono::seconds(5)) == chan::RecvStatus::kOk;
}

// Every copy a tap's output has taken, flattened.
inline std::vector<telemetry::Observation> Tapped(sampletap::Output& out) {
  std::vector<telemetry::Observation> got;
  sampletap::SharedSample s;
  while (out.C().TryRecv(s) == chan::RecvStatus::kOk) {
    auto obs = s->GetObservations();
    got.insert(got.end(), obs.begin(), obs.end());
  }
  return got;
}

// A send loop run to its end with a tap attached hands the tap each sample as it sends it,
// self-metric included, and drops none. `send(queue, done, &tap)` starts the loop for the
// agent "px-hoststat"; it reports on `done`.
template <class Send>
void ExpectTheTapSeesWhatIsSent(Send send) {
  const std::vector<telemetry::Sample> samples = SomeSamples(ts::Now() - 5);
  sampletap::Tap tap;
  auto out = tap.Attach("test", 100);
  auto done = std::make_shared<aggregator::DoneQueue>(1);
  send(QueueOf(CopyOf(samples)), done, &tap);
  EXPECT_TRUE(WaitDone(*done));
  ExpectSameSet(Tapped(*out), WithSelfMetric(CopyOf(samples), "px-hoststat"), true);
  EXPECT_EQ(out->Dropped(), 0u);
}

}  // namespace px::testing
