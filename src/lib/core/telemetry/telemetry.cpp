/*
 * Keeps a sample's points in a vector in the order they were first added, and finds them by
 * scanning while they are few, then through a hash index of positions. Add looks the name up
 * first, which keeps names unique, and only a new name touches the index. Points are not removed
 * one by one, so the index needs no deletion marks. Pattern queries and flattening walk the vector
 * and ignore the index.
 */
#include "core/telemetry/telemetry.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace px::telemetry {
namespace {

// Up to this many points a linear scan of the names is faster than hashing the name.
constexpr std::size_t kMaxScanned = 24;

std::size_t hashName(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

std::ptrdiff_t Sample::find(std::string_view name) const {
  if (index_.empty()) {
    for (std::size_t i = 0; i < points_.size(); ++i) {
      if (points_[i].Name == name) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  const std::size_t mask = index_.size() - 1;
  // Linear probing: a name lies somewhere between its home slot and the next free one, so a free
  // slot proves it absent. The loop ends because at least half the slots are free.
  for (std::size_t slot = hashName(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = index_[slot];
    if (entry == 0) return -1;
    if (points_[entry - 1].Name == name) return static_cast<std::ptrdiff_t>(entry - 1);
  }
}

// The point must already be in points_ and its name not yet indexed. Storing position + 1 keeps 0
// for free slots.
void Sample::indexPoint(std::size_t position) {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = hashName(points_[position].Name) & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  index_[slot] = static_cast<std::uint32_t>(position + 1);
}

void Sample::rebuildIndex(std::size_t slots) {
  index_.assign(slots, 0);
  for (std::size_t i = 0; i < points_.size(); ++i) indexPoint(i);
}

void Sample::Add(std::string_view name, double value, std::uint8_t type) {
  if (const std::ptrdiff_t i = find(name); i >= 0) {
    points_[i].Value = value;
    points_[i].Type = type;
    return;
  }
  points_.push_back(Specimen{std::string(name), value, type});
  const std::size_t n = points_.size();
  if (index_.empty()) {
    // The 25th point creates the index with bit_ceil(100) = 128 slots, and the 65th doubles it to
    // 256. A rebuild covers the new point too, since it was pushed before.
    if (n > kMaxScanned) rebuildIndex(std::bit_ceil(4 * n));
  } else if (2 * n > index_.size()) {
    rebuildIndex(2 * index_.size());
  } else {
    indexPoint(n - 1);
  }
}

double Sample::Get(std::string_view name) const {
  const std::ptrdiff_t i = find(name);
  return i >= 0 ? points_[i].Value : 0;
}

bool Sample::Has(std::string_view name) const { return find(name) >= 0; }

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
      // A separator is written only after a kept character, so "a--b" gives "a_b" and "_Total"
      // gives "total". One at the end stays: "a-" gives "a_".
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
      // '%' takes everything up to the next dot, possibly nothing, and never gives characters
      // back. A literal right after it in the same component therefore cannot match: "%x" fails on
      // "ax".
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
  // Both strings must be used up. "os.disk.%" fails on "os.disk." because the name ends before the
  // '%' is reached.
  return ok && i == pattern.size() && j == name.size();
}

}  // namespace px::telemetry
