#pragma once
// Keeps the page current: every sample the tap hands over is mapped and set on the page; once
// a second the endpoint's own counters join it and series without readings for a while leave.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/sampletap/sample_tap.h"
#include "hoststat/prom/mapper.h"
#include "hoststat/prom/page.h"

namespace px::prom {

struct FeedSettings {
  std::uint64_t host = 0;
  std::string agentName;  // the endpoint's own points are "agents.<agent>.prometheus..."
  // Pages served so far (the server's count).
  std::function<std::uint64_t()> scrapes;
  // Hears, once a second, how many samples the endpoint lost so far.
  std::function<void(std::uint64_t dropped)> onSecond;
  std::function<Page::Clock::time_point()> now = [] { return Page::Clock::now(); };
};

// The page these samples make, as the endpoint would serve it (for a one-off pass).
void RenderSamples(const std::vector<telemetry::Sample>& samples, Format f, std::string& out);

// Runs until the tap closes the output.
void FeedPage(sampletap::Output& from, Mapper& mapper, Page& page, const FeedSettings& settings);

}  // namespace px::prom
