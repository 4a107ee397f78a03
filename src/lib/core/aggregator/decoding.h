#pragma once
// Reading the two wire forms back into observations, for receivers (the local development
// sink, tests). Malformed input gives an error naming what is wrong; nothing is read outside
// the bytes given.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/telemetry/telemetry.h"

namespace px::aggregator {

// Decodes one whole binary frame, such as a datagram: the length field must equal the size of
// the bytes and the records must fill the frame exactly. An empty datagram (a sender's probe)
// holds no observations.
Result<std::vector<telemetry::Observation>> DecodeFrame(std::string_view frame);

// Splits a byte stream into frames by their length fields.
class FrameStreamDecoder {
 public:
  // Appends bytes read from the stream.
  void Feed(std::string_view bytes) { pending_.append(bytes); }

  // The observations of the next complete frame; empty when more bytes are needed. After an
  // error the stream cannot be resynchronised and every later call reports the same error.
  Result<std::optional<std::vector<telemetry::Observation>>> Next();

  // Bytes received but not yet part of a complete frame.
  std::size_t Buffered() const { return pending_.size() - start_; }

 private:
  std::string pending_;
  std::size_t start_ = 0;  // where the next frame begins in pending_
  Error broken_;
};

// Decodes a text datagram: lines separated by newlines, the last one with or without its
// newline. The text form carries no timestamp, so Timestamp is 0; a 't' value is turned back
// into nanoseconds.
Result<std::vector<telemetry::Observation>> DecodeTextDatagram(std::string_view datagram);

}  // namespace px::aggregator
