#pragma once
// The remote-write request body before compression: a WriteRequest protocol-buffer message
// written by hand, with no generated code and no copy of the series in message objects.
//
//   WriteRequest { repeated TimeSeries timeseries = 1; }
//   TimeSeries   { repeated Label labels = 1; repeated Sample samples = 2; }
//   Label        { string name = 1; string value = 2; }
//   Sample       { double value = 1; int64 timestamp = 2; }   // milliseconds since the epoch
//
// A WriteRequest is nothing but its TimeSeries fields one after the other, so a request is
// built by appending series to a string. A series' labels are encoded once (EncodeLabels) and
// the bytes reused for every request it appears in; they also identify the series.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hoststat/prom/series.h"

namespace px::remotewrite {

struct SampleValue {
  std::int64_t timestampMs = 0;
  double value = 0;
};

// Replaces `out` with the Label fields of a series named `family` with `labels`: "__name__"
// among them, all sorted by name in byte order, as the receivers require. A label with an
// empty value is left out (the receivers treat it as absent).
void EncodeLabels(std::string_view family, std::span<const prom::Label> labels, std::string& out);

// Appends one TimeSeries field with the encoded labels and the samples, in the order given.
void AppendTimeSeries(std::string& out, std::string_view encodedLabels,
                      std::span<const SampleValue> samples);

// Protocol-buffer primitives, shared with the decoder.
void AppendVarint(std::string& out, std::uint64_t v);
std::size_t VarintSize(std::uint64_t v);

}  // namespace px::remotewrite
