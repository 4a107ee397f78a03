#include "hoststat/sys/stats/load.h"

#include <charconv>
#include <cmath>

#include "hoststat/sys/stats/calls.h"
#include "log/log.h"

namespace px::sys::stats {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// A whole field as a finite, non-negative number.
std::optional<double> number(std::string_view field) {
  double v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc{} || end != field.data() + field.size() || !std::isfinite(v) || v < 0) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<std::array<double, 3>> parseLoadavg(std::string_view text) {
  text = trim(text);
  std::array<double, 3> out{};
  for (double& v : out) {
    const std::size_t end = text.find(' ');
    if (end == std::string_view::npos) return std::nullopt;  // the two fields after them too
    auto n = number(text.substr(0, end));
    if (!n) return std::nullopt;
    v = *n;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<double> parseCpuFreqsMhz(const std::vector<std::string>& khzTexts) {
  if (khzTexts.empty()) return std::nullopt;
  double sum = 0;
  for (const std::string& t : khzTexts) {
    auto khz = number(trim(t));
    if (!khz) return std::nullopt;
    sum += *khz;
  }
  return sum / static_cast<double>(khzTexts.size()) / 1000;
}

void GetLoadavg(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                const LoadSource& source) {
  if (!source.measured) {
    log::Debugf("GetLoadavg unimplemented");
    return;
  }
  while (auto tick = ticks.Recv()) {
    auto text = source.ReadLoadavg();
    auto load = text ? parseLoadavg(*text) : std::nullopt;
    if (!load) {
      state.Error("");
      continue;
    }
    telemetry::Sample s(host, TickSecond(*tick));
    s.Add("os.cpu.loadavg_1m", (*load)[0], telemetry::kGauge);
    s.Add("os.cpu.loadavg_5m", (*load)[1], telemetry::kGauge);
    s.Add("os.cpu.loadavg_15m", (*load)[2], telemetry::kGauge);
    samplesOut.Send(std::move(s));
    state.Ok();
  }
}

void GetCpusFreq(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                 chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                 const LoadSource& source) {
  if (!source.measured) return;
  while (auto tick = ticks.Recv()) {
    auto texts = source.ReadCpuFreqs();
    if (!texts) {
      state.Error("");
      continue;
    }
    // No processor reports a frequency: nothing to send, and nothing wrong.
    if (texts->empty()) {
      state.Ok();
      continue;
    }
    auto mhz = parseCpuFreqsMhz(*texts);
    if (!mhz) {
      state.Error("");
      continue;
    }
    telemetry::Sample s(host, TickSecond(*tick));
    s.Add("os.cpu.freq_mhz", *mhz, telemetry::kGauge);
    samplesOut.Send(std::move(s));
    state.Ok();
  }
}

}  // namespace px::sys::stats
