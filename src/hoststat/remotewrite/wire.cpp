#include "hoststat/remotewrite/wire.h"

#include <algorithm>
#include <cstring>

namespace px::remotewrite {

namespace {

// Field tags: field number << 3 | wire type (0 varint, 1 fixed64, 2 length-delimited).
constexpr char kTagTimeSeries = 0x0a;   // WriteRequest.timeseries, 1, length-delimited
constexpr char kTagLabel = 0x0a;        // TimeSeries.labels, 1, length-delimited
constexpr char kTagSample = 0x12;       // TimeSeries.samples, 2, length-delimited
constexpr char kTagName = 0x0a;         // Label.name, 1, length-delimited
constexpr char kTagValue = 0x12;        // Label.value, 2, length-delimited
constexpr char kTagSampleValue = 0x09;  // Sample.value, 1, fixed64
constexpr char kTagTimestamp = 0x10;    // Sample.timestamp, 2, varint

constexpr std::string_view kNameLabel = "__name__";

void appendString(std::string& out, char tag, std::string_view s) {
  out.push_back(tag);
  AppendVarint(out, s.size());
  out.append(s);
}

void appendLabel(std::string& out, std::string_view name, std::string_view value) {
  const std::size_t size =
      1 + VarintSize(name.size()) + name.size() + 1 + VarintSize(value.size()) + value.size();
  out.push_back(kTagLabel);
  AppendVarint(out, size);
  appendString(out, kTagName, name);
  appendString(out, kTagValue, value);
}

std::size_t sampleSize(const SampleValue& s) {
  // A negative timestamp is sent as the ten-byte varint of its two's complement, as int64
  // fields are.
  return 1 + 8 + 1 + VarintSize(static_cast<std::uint64_t>(s.timestampMs));
}

}  // namespace

std::size_t VarintSize(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

void AppendVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void EncodeLabels(std::string_view family, std::span<const prom::Label> labels, std::string& out) {
  out.clear();
  // The point's labels come sorted; "__name__" goes where byte order puts it (first, unless a
  // label name starts with a capital letter or a digit), and an unsorted list is sorted here.
  bool sorted = true;
  for (std::size_t i = 1; i < labels.size(); ++i) {
    if (labels[i - 1].name > labels[i].name) sorted = false;
  }
  std::vector<const prom::Label*> order;
  if (!sorted) {
    order.reserve(labels.size());
    for (const prom::Label& l : labels) order.push_back(&l);
    std::stable_sort(order.begin(), order.end(),
                     [](const prom::Label* a, const prom::Label* b) { return a->name < b->name; });
  }
  auto at = [&](std::size_t i) -> const prom::Label& { return sorted ? labels[i] : *order[i]; };
  bool nameDone = false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const prom::Label& l = at(i);
    if (!nameDone && kNameLabel < l.name) {
      appendLabel(out, kNameLabel, family);
      nameDone = true;
    }
    if (l.name == kNameLabel || l.value.empty()) continue;
    appendLabel(out, l.name, l.value);
  }
  if (!nameDone) appendLabel(out, kNameLabel, family);
}

void AppendTimeSeries(std::string& out, std::string_view encodedLabels,
                      std::span<const SampleValue> samples) {
  std::size_t size = encodedLabels.size();
  for (const SampleValue& s : samples) {
    const std::size_t n = sampleSize(s);
    size += 1 + VarintSize(n) + n;
  }
  out.push_back(kTagTimeSeries);
  AppendVarint(out, size);
  out.append(encodedLabels);
  for (const SampleValue& s : samples) {
    out.push_back(kTagSample);
    AppendVarint(out, sampleSize(s));
    out.push_back(kTagSampleValue);
    std::uint64_t bits;
    std::memcpy(&bits, &s.value, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));  // little-endian
    out.push_back(kTagTimestamp);
    AppendVarint(out, static_cast<std::uint64_t>(s.timestampMs));
  }
}

}  // namespace px::remotewrite
