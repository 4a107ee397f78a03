#include "core/telemetry/telemetry.h"

#include <algorithm>

namespace px::telemetry {

void Sample::Add(std::string_view name, double value, std::uint8_t type) {
  for (Specimen& p : points_) {
    if (p.Name == name) {
      p.Value = value;
      p.Type = type;
      return;
    }
  }
  points_.push_back(Specimen{std::string(name), value, type});
}

double Sample::Get(std::string_view name) const {
  for (const Specimen& p : points_) {
    if (p.Name == name) return p.Value;
  }
  return 0;
}

bool Sample::Has(std::string_view name) const {
  return std::any_of(points_.begin(), points_.end(),
                     [&](const Specimen& p) { return p.Name == name; });
}

std::vector<SpecimenMatch> Sample::GetMatches(std::string_view pattern) const {
  std::vector<SpecimenMatch> out;
  std::string substring;
  for (const Specimen& p : points_) {
    if (MatchPattern(pattern, p.Name, &substring)) out.push_back(SpecimenMatch{p, substring});
  }
  return out;
}

std::vector<Observation> Sample::GetObservations() const {
  std::vector<Observation> out;
  out.reserve(points_.size());
  for (const Specimen& p : points_) {
    out.push_back(Observation{Host, p.Name, p.Value, p.Type, Timestamp});
  }
  return out;
}

std::string ScrubMetricNameComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '?') {
      out.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
  }
  return out;
}

bool MatchPattern(std::string_view pattern, std::string_view name, std::string* substring) {
  std::size_t i = 0;
  std::size_t j = 0;
  bool ok = true;
  std::string_view sub;
  while (ok && i < pattern.size() && j < name.size()) {
    if (pattern[i] == '%') {
      const std::size_t start = j;
      while (j < name.size() && name[j] != '.') ++j;
      sub = name.substr(start, j - start);
      ++i;
    } else {
      ok = pattern[i] == name[j];
      ++i;
      ++j;
    }
  }
  if (substring != nullptr) substring->assign(sub);
  return ok && i == pattern.size() && j == name.size();
}

}  // namespace px::telemetry
