#pragma once
// One run of a collector's read loop in a test: the ticks are queued and their queue closed
// before the loop starts, so the loop reads them all and returns; what it sent and the
// check-in statuses it stored are then at hand for the checks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/recording_state.h"

namespace px::testing {

// The check-in statuses stored, in order, each with its event text.
using History = std::vector<std::pair<std::string, std::string>>;

// The tick of the Unix second `unix`, `late` after the second began.
inline polytick::Tick TickAt(std::int64_t unix,
                             std::chrono::milliseconds late = std::chrono::milliseconds(0)) {
  return polytick::Tick(std::chrono::seconds(unix)) + late;
}

// The ticks of the given Unix seconds.
inline std::vector<polytick::Tick> TicksAt(std::initializer_list<std::int64_t> seconds) {
  std::vector<polytick::Tick> ticks;
  for (std::int64_t t : seconds) ticks.push_back(TickAt(t));
  return ticks;
}

// n ticks, one a second from the Unix second `first`.
inline std::vector<polytick::Tick> TicksFrom(std::int64_t first, int n) {
  std::vector<polytick::Tick> ticks;
  for (int i = 0; i < n; ++i) ticks.push_back(TickAt(first + i));
  return ticks;
}

struct CollectorRun {
  std::vector<telemetry::Sample> samples;  // in the order sent
  History history;
};

// Runs loop(out, ticks, state) over `ticks` with the test's own state (one it watches or
// subscribed to) and returns the samples sent. The output queue holds `capacity` samples (by
// default room for several a tick, so that a loop that sends more than one sample a tick
// never waits for a reader).
template <class Loop>
std::vector<telemetry::Sample> RunCollector(const std::vector<polytick::Tick>& ticks,
                                            checkin::RecordingState& state, Loop&& loop,
                                            std::size_t capacity = 0) {
  chan::Chan<polytick::Tick> in(ticks.size() + 1);
  for (const polytick::Tick& t : ticks) (void)in.Send(t);  // room for every tick
  in.Close();
  chan::Chan<telemetry::Sample> out(capacity > 0 ? capacity : 4 * ticks.size() + 8);
  loop(out, in, state);
  std::vector<telemetry::Sample> sent;
  while (auto s = out.TryRecv()) sent.push_back(std::move(*s));
  return sent;
}

// The same with a state of its own, whose statuses come back with the samples.
template <class Loop>
CollectorRun RunCollector(const std::vector<polytick::Tick>& ticks, Loop&& loop,
                          std::size_t capacity = 0) {
  checkin::RecordingState state;
  CollectorRun run;
  run.samples = RunCollector(ticks, state, std::forward<Loop>(loop), capacity);
  run.history = state.History();
  return run;
}

}  // namespace px::testing
