/*
 * Turns each point of a sample into a series and a value in base units and hands both to a
 * callback. Series are found by point name; a new name, or a known one with another host or type,
 * gets a series built from the table's rule or, failing that, from a fallback family. Quiet series
 * are swept out at the start of a call, before any lookup, so the sweep cannot free a series that
 * the same call hands to its callback.
 */
#include "hoststat/prom/mapper.h"

#include <algorithm>

namespace px::prom {

namespace {

constexpr double kNano = 1e-9;

}  // namespace

// An empty list writes nothing, not even the braces.
void AppendLabels(std::string& out, const std::vector<Label>& labels) {
  if (labels.empty()) return;
  out += '{';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ',';
    out += labels[i].name;
    out += "=\"";
    for (char c : labels[i].value) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '"') {
        out += "\\\"";
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    out += '"';
  }
  out += '}';
}

// A leading digit is kept behind an added underscore: "9x.y" becomes "_9x_y", and an empty name
// becomes "_".
std::string MetricName(std::string_view dotted) {
  std::string out;
  out.reserve(dotted.size() + 1);
  if (dotted.empty() || (dotted[0] >= '0' && dotted[0] <= '9')) out += '_';
  for (char c : dotted) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':';
    out += ok ? c : '_';
  }
  return out;
}

const Family* Mapper::fallbackFamily(std::string_view name, std::uint8_t type) {
  std::string family = MetricName(name);
  Kind kind = Kind::kGauge;
  if (type == telemetry::kDerive || type == telemetry::kCount) {
    kind = Kind::kCounter;
    family += "_total";
  } else if (type == telemetry::kTiming) {
    family += "_seconds";
  }
  // The finished name is the lookup key, so "os.new.a" and "os.new_a" as gauges share one Family,
  // with the help text of whichever came first.
  auto it = fallback_.find(family);
  if (it == fallback_.end()) {
    auto f = std::make_unique<Family>(Family{family, kind, "Agent point " + std::string(name)});
    it = fallback_.emplace(family, std::move(f)).first;
  }
  return it->second.get();
}

Series& Mapper::seriesOf(const telemetry::Specimen& p, std::uint64_t host, Clock::time_point now) {
  auto it = series_.find(p.Name);
  // A changed host or type means a new series, and so a sum that starts again at zero.
  if (it != series_.end() && it->second->host == host && it->second->type == p.Type) {
    return *it->second;
  }
  auto s = std::make_unique<Series>();
  s->host = host;
  s->type = p.Type;
  if (const Rule* rule = FindRule(p.Name, taken_)) {
    s->family = &rule->family;
    s->scale = rule->scale;
    for (std::size_t i = 0; i < taken_.size() && i < rule->labels.size(); ++i) {
      s->labels.push_back(Label{std::string(rule->labels[i]), taken_[i]});
    }
  } else {
    s->family = fallbackFamily(p.Name, p.Type);
    if (p.Type == telemetry::kTiming) s->scale = kNano;
  }
  // A count whose rule names a gauge is passed on as it came, not summed.
  s->accumulate = p.Type == telemetry::kCount && s->family->kind == Kind::kCounter;
  s->labels.push_back(Label{"host_id", std::to_string(host)});
  // Label order is part of the key, so sorting gives a label set one spelling whatever order the
  // rule lists it in.
  std::sort(s->labels.begin(), s->labels.end(),
            [](const Label& a, const Label& b) { return a.name < b.name; });
  s->key = s->family->name;
  AppendLabels(s->key, s->labels);
  s->lastSeen = now;
  if (it != series_.end()) {
    // Frees the old series: pointers to it kept elsewhere are stale from here on.
    it->second = std::move(s);
    return *it->second;
  }
  return *series_.emplace(p.Name, std::move(s)).first->second;
}

void Mapper::sweep(Clock::time_point now) {
  if (now - lastSweep_ < std::chrono::minutes(1)) return;
  lastSweep_ = now;
  std::erase_if(series_, [&](const auto& kv) { return now - kv.second->lastSeen > forget_; });
}

void Mapper::Map(const telemetry::Sample& s, const Visit& visit, Clock::time_point now) {
  sweep(now);
  const std::int64_t ms = static_cast<std::int64_t>(s.Timestamp) * 1000;
  for (const telemetry::Specimen& p : s.Points()) {
    Series& series = seriesOf(p, s.Host, now);
    series.lastSeen = now;
    double value = p.Value * series.scale;
    if (series.accumulate) {
      series.total += value;
      value = series.total;
    }
    visit(series, value, ms);
  }
}

std::vector<Point> Mapper::Points(const telemetry::Sample& s, Clock::time_point now) {
  std::vector<Point> out;
  out.reserve(s.Points().size());
  Map(
      s,
      [&out](const Series& series, double value, std::int64_t ms) {
        out.push_back(Point{series.family->name, series.labels, value, ms, series.family->kind});
      },
      now);
  return out;
}

}  // namespace px::prom
