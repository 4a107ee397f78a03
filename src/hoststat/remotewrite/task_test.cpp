#include "hoststat/remotewrite/task.h"

#include <gtest/gtest.h>

#include <thread>

#include "hoststat/checkin/recording_state.h"
#include "hoststat/remotewrite/decode.h"
#include "hoststat/remotewrite/settings.h"

namespace px::remotewrite {
namespace {

using namespace std::chrono_literals;

telemetry::Sample sample(ts::Ts second, double util, double sdaWrites) {
  telemetry::Sample s(42, second);
  s.Add("os.cpu.util_pml", util, telemetry::kGauge);
  s.Add("os.disk.sda.write_tput", sdaWrites, telemetry::kGauge);
  return s;
}

// Every (family, disk label, time, value) in the bodies, in the order sent.
struct Row {
  std::string family, disk, host;
  std::int64_t ms;
  double value;
  bool operator==(const Row&) const = default;
};
std::vector<Row> rows(const std::vector<std::string>& bodies) {
  std::vector<Row> out;
  for (const std::string& b : bodies) {
    auto raw = UncompressBlock(b);
    EXPECT_TRUE(raw.ok());
    auto series = DecodeWriteRequest(raw.ok() ? *raw : "");
    EXPECT_TRUE(series.ok());
    if (!series.ok()) continue;
    for (const DecodedSeries& s : *series) {
      Row r{};
      for (const auto& l : s.labels) {
        if (l.name == "__name__") r.family = l.value;
        if (l.name == "disk") r.disk = l.value;
        if (l.name == "host_id") r.host = l.value;
      }
      for (const auto& v : s.samples) {
        r.ms = v.timestampMs;
        r.value = v.value;
        out.push_back(r);
      }
    }
  }
  return out;
}

TEST(TaskTest, BatcherMapsTheTapsSamplesAndSendsAllAtTheEnd) {
  sampletap::Tap tap;
  auto out = tap.Attach("remote write", 100);
  prom::Mapper mapper;
  Batcher batcher;
  Backlog backlog(1 << 20);
  Counters counters;
  Stop stop;
  tap.Publish(sample(1000, 250, 3));
  tap.Publish(sample(1001, 500, 4));
  tap.Close();
  // A long interval: everything goes in the last request, queued once the tap closes.
  RunBatcher(*out, mapper, batcher, backlog, counters, stop, 1h);
  EXPECT_TRUE(backlog.Closed());
  std::vector<std::string> bodies;
  while (auto b = backlog.WaitOldest(std::chrono::steady_clock::now())) {
    bodies.push_back(b->bytes);
    backlog.Release(b);
  }
  EXPECT_EQ(rows(bodies), (std::vector<Row>{
                              {"os_cpu_util_ratio", "", "42", 1000000, 0.25},
                              {"os_cpu_util_ratio", "", "42", 1001000, 0.5},
                              {"os_disk_writes_per_second", "sda", "42", 1000000, 3},
                              {"os_disk_writes_per_second", "sda", "42", 1001000, 4},
                          }));
}

TEST(TaskTest, StartSendsEachIntervalAndTheDrainDeliversTheRest) {
  auto tap = std::make_shared<sampletap::Tap>();
  std::mutex mu;
  std::vector<std::string> got;  // guarded by mu
  std::vector<std::thread> threads;
  auto state = std::make_shared<checkin::RecordingState>("remotewrite.SendRemoteWrite");
  Wiring w;
  w.tap = tap;
  w.go = [&threads](std::function<void()> body) { threads.emplace_back(std::move(body)); };
  w.startState = [state](const std::string&) { return state; };
  w.post = [&](const Body& b, std::chrono::nanoseconds) {
    std::lock_guard lock(mu);
    got.push_back(b.bytes);
    return PostResult{Outcome::kDelivered, 204, "", std::nullopt};
  };
  Settings settings;
  settings.url = "http://127.0.0.1:1/api/v1/write";
  settings.interval = 50ms;
  Drain drain;
  auto counters = Start(settings, w, drain);

  tap->Publish(sample(1000, 100, 1));
  // The first interval's request arrives without a stop.
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (!got.empty() || std::chrono::steady_clock::now() > until) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  tap->Publish(sample(1001, 200, 2));
  tap->Close();
  EXPECT_TRUE(drain.Run(std::chrono::steady_clock::now() + 10s));
  for (auto& t : threads) t.join();

  std::lock_guard lock(mu);
  ASSERT_GE(got.size(), 2u);
  const auto r = rows(got);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r.back().ms, 1001000);
  EXPECT_EQ(counters->sentSamples, 4u);
  EXPECT_EQ(counters->droppedSamples, 0u);
  EXPECT_EQ(state->Get(), "Exited");
}

TEST(TaskTest, DrainWithoutRemoteWriteIsDoneAtOnce) {
  Drain off;
  EXPECT_TRUE(off.Run(std::chrono::steady_clock::now()));
}

TEST(TaskTest, CounterPointsAreTheAgentsOwn) {
  Counters c;
  c.sentSamples = 10;
  c.sentBytes = 70;
  c.droppedSamples = 3;
  telemetry::Sample s(1, 100);
  AddCounterPoints(s, "px-hoststat", c);
  ASSERT_EQ(s.GetNumMetrics(), 3);
  EXPECT_EQ(s.Get("agents.px_hoststat.remote_write.sent_samples"), 10);
  EXPECT_EQ(s.Get("agents.px_hoststat.remote_write.bytes_sent"), 70);
  EXPECT_EQ(s.Get("agents.px_hoststat.remote_write.dropped_samples"), 3);
  for (const auto& p : s.Points()) EXPECT_EQ(p.Type, telemetry::kDerive) << p.Name;
}

}  // namespace
}  // namespace px::remotewrite

namespace px::remotewrite {
namespace {

TEST(SettingsTest, CredentialsInOrderOfPrecedence) {
  struct Case {
    std::string url, token, user, password, authorization;
  };
  const Case cases[] = {
      {"http://h/w", "", "", "", ""},
      {"http://h/w", "tok", "", "", "Bearer tok"},
      {"http://h/w", "", "user", "pass", "Basic dXNlcjpwYXNz"},
      {"http://user:pass@h/w", "", "", "", "Basic dXNlcjpwYXNz"},
      {"http://user:p%40ss@h/w", "", "", "", "Basic dXNlcjpwQHNz"},  // percent-decoded
      {"http://url:pw@h/w", "", "user", "pass", "Basic dXNlcjpwYXNz"},
      {"http://url:pw@h/w", "tok", "", "", "Bearer tok"},
  };
  for (const Case& c : cases) {
    const Settings s = SettingsFor(c.url, std::chrono::seconds(5), 1024, c.token, c.user,
                                   c.password, "px-hoststat", "1.7.919");
    EXPECT_EQ(s.authorization, c.authorization) << c.url;
    EXPECT_EQ(s.userAgent, "px-hoststat/1.7.919");
    EXPECT_EQ(s.bufferBytes, 1024u);
  }
}

}  // namespace
}  // namespace px::remotewrite

namespace px::remotewrite {
namespace {

TEST(SettingsTest, ReceiversOnThisHostAreReachedWithoutAGivenProxy) {
  struct Case {
    std::string url, proxy;
    bool bypass;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8428/api/v1/write", "http://proxy:3128", true},
      {"http://127.3.4.5:8428/w", "socks5://proxy:1080", true},
      {"https://[::1]:8443/w", "http://proxy:3128", true},
      {"http://LocalHost:8428/w", "http://proxy:3128", true},
      {"http://vm.localhost./w", "http://proxy:3128", true},
      {"http://10.0.0.5:8428/w", "http://proxy:3128", false},
      {"https://vm.example/w", "http://proxy:3128", false},
      {"http://127.0.0.1.example/w", "http://proxy:3128", false},
      // No proxy, or the environment's, which already leaves loopback alone.
      {"http://127.0.0.1:8428/w", "", false},
      {"http://127.0.0.1:8428/w", "auto", false},
  };
  for (const Case& c : cases) EXPECT_EQ(BypassesProxy(c.url, c.proxy), c.bypass) << c.url;
}

}  // namespace
}  // namespace px::remotewrite
