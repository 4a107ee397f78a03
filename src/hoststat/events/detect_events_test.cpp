/*
 * Feeds three samples through the whole detection task and checks that they come out in order,
 * with the disk's computed point added, and that one disk-full and one swap event reach the
 * stubbed API call. The queue is filled and closed before the task starts, so the task ends by
 * itself once it is drained.
 */
#include "hoststat/events/detect_events.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "hoststat/checkin/checkin.h"

namespace px::hoststat::events {
namespace {

using api_client::Event;

TEST(DetectEvents, PassesEverySampleOnAndDeliversItsEventsBeforeReturning) {
  checkin::ResetForTest();
  std::mutex mu;
  std::vector<Event> created;
  DetectSettings st;
  st.diskFull.host = 77;
  st.sender.create = [&](const Event& e) {
    std::lock_guard<std::mutex> l(mu);
    created.push_back(e);
    api_client::Reply r;
    r.Response = api_client::ApiResponse{200, "200 OK", {}};
    return r;
  };
  chan::Chan<Event> faults(5);
  chan::Chan<telemetry::Sample> samples(400), samplesOut(400);
  auto state = checkin::Start("detectEvents");

  // The counters grow steadily: weighted time rises by 4e6 us a second, which gives 4 I/Os in
  // progress from the second sample on. The first has no predecessor to form a rate with, so 0 is
  // expected there.
  for (ts::Ts t = 100; t < 103; t++) {
    telemetry::Sample s(77, t);
    s.Add("os.disk.data.percent_free", 3, telemetry::kGauge);
    s.Add("os.disk.sda.tput", 10.0 * t, telemetry::kDerive);
    s.Add("os.disk.sda.total_io_us", 1e6 * t, telemetry::kDerive);
    s.Add("os.disk.sda.weighted_io_us", 4e6 * t, telemetry::kDerive);
    s.Add("os.mem.pages_swapped_in", 500.0 * t, telemetry::kDerive);
    ASSERT_TRUE(samples.Send(std::move(s)));
  }
  samples.Close();
  std::thread task([&] { detectEvents(faults, samples, samplesOut, *state, st); });
  task.join();  // returns only once the events are delivered

  std::vector<ts::Ts> seen;
  telemetry::Sample out;
  while (samplesOut.TryRecv(out) == chan::RecvStatus::kOk) {
    seen.push_back(out.Timestamp);
    EXPECT_EQ(out.Get("os.disk.sda.avg_ios_in_progress"), out.Timestamp == 100 ? 0 : 4);
  }
  EXPECT_EQ(seen, (std::vector<ts::Ts>{100, 101, 102}));
  std::lock_guard<std::mutex> l(mu);
  // Unordered by arrival, since each event is sent on its own thread and either may come first.
  std::multiset<std::string> types;
  for (const auto& e : created) types.insert(e.Type);
  EXPECT_EQ(types, (std::multiset<std::string>{"Disk Device Full", "High Swap Activity"}));
  EXPECT_EQ(faults.Len(), 0u);
}

}  // namespace
}  // namespace px::hoststat::events
