/*
 * Turns received bytes back into observations, from binary frames or from text lines. Datagrams
 * and streams share one record decoder, and both callers first make sure that its view is exactly
 * one frame of at least header size, which it relies on without checking. The stream side keeps
 * unread bytes and its first error between calls. The text side splits a datagram into lines and
 * lines into fields. One bad record or line fails the whole frame or datagram.
 */
#include "core/aggregator/decoding.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "core/aggregator/frame_encoding.h"

namespace px::aggregator {

namespace {

// Folds bytes in from the most significant, so 0x1E 0x37 gives 30 * 256 + 55 = 7735. The cast
// keeps bytes above 0x7F from being sign-extended where char is signed. The caller checks the
// bounds, and width must not exceed 8.
std::uint64_t readBe(std::string_view b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// The frame length announced by a header; frame holds at least kFrameHeaderSize bytes.
std::size_t frameLength(std::string_view frame) { return readBe(frame, 0, 2); }

// Decodes the frame in exactly `frame` (its length field already checked against the size).
Result<std::vector<telemetry::Observation>> decodeRecords(std::string_view frame) {
  const std::size_t count = readBe(frame, 2, 2);
  const std::uint64_t host = readBe(frame, 4, 8);
  const auto timestamp = static_cast<ts::Ts>(readBe(frame, 12, 4));
  std::vector<telemetry::Observation> out;
  // The count comes from outside: room for no more records than the bytes can hold.
  out.reserve(std::min(count, (frame.size() - kFrameHeaderSize) / kRecordFixedSize));
  std::size_t at = kFrameHeaderSize;
  for (std::size_t i = 0; i < count; ++i) {
    // at never passes frame.size(), so the unsigned subtraction cannot wrap; the name check below
    // keeps that true for the next round.
    if (frame.size() - at < kRecordFixedSize) {
      return Errorf("record %d of %d runs past the end of the %d-byte frame", i + 1, count,
                    frame.size());
    }
    const std::uint64_t bits = readBe(frame, at, 8);
    const auto type = static_cast<std::uint8_t>(frame[at + 8]);
    const std::size_t n = static_cast<std::uint8_t>(frame[at + 9]);
    at += kRecordFixedSize;
    if (frame.size() - at < n) {
      return Errorf("name of record %d (%d bytes) runs past the end of the %d-byte frame", i + 1, n,
                    frame.size());
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    out.push_back(
        telemetry::Observation{host, std::string(frame.substr(at, n)), value, type, timestamp});
    at += n;
  }
  if (at != frame.size()) {
    return Errorf("%d bytes after the last of %d records in the %d-byte frame", frame.size() - at,
                  count, frame.size());
  }
  return out;
}

}  // namespace

Result<std::vector<telemetry::Observation>> DecodeFrame(std::string_view frame) {
  // Senders probe an address with an empty datagram before they use it.
  if (frame.empty()) return std::vector<telemetry::Observation>();
  if (frame.size() < kFrameHeaderSize) {
    return Errorf("short frame header: %d bytes", frame.size());
  }
  const std::size_t length = frameLength(frame);
  if (length != frame.size()) {
    return Errorf("frame length field %d does not match the %d bytes received", length,
                  frame.size());
  }
  return decodeRecords(frame);
}

Result<std::optional<std::vector<telemetry::Observation>>> FrameStreamDecoder::Next() {
  if (!broken_.ok()) return broken_;
  const std::string_view rest = std::string_view(pending_).substr(start_);
  if (rest.size() < kFrameHeaderSize) return std::optional<std::vector<telemetry::Observation>>();
  const std::size_t length = frameLength(rest);
  // A shorter length would make decodeRecords read past its view and wrap its size subtraction,
  // and a length of 0 would never move start_ forward.
  if (length < kFrameHeaderSize) {
    broken_ = Errorf("frame length field %d is shorter than the header", length);
    return broken_;
  }
  if (rest.size() < length) return std::optional<std::vector<telemetry::Observation>>();
  auto obs = decodeRecords(rest.substr(0, length));
  if (!obs.ok()) {
    broken_ = obs.error();
    return broken_;
  }
  start_ += length;
  // Drop consumed bytes once they dominate the buffer, so it stays bounded on long streams.
  if (start_ > 65536 && start_ * 2 > pending_.size()) {
    // This invalidates rest, but obs holds its own copies of the names. With start_ at 70000 and
    // 130000 bytes held, 60000 move to the front.
    pending_.erase(0, start_);
    start_ = 0;
  }
  // A frame with a count of 0 comes back as an empty vector inside the optional, distinct from the
  // empty optional that asks for more bytes.
  return std::optional(std::move(*obs));
}

namespace {

Result<double> parseValue(std::string_view text, std::string_view line) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "+Inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  double v = 0;
  const auto r =
      std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  // from_chars stops at the first character it cannot use, so the end is compared too: in fixed
  // format 1e5 stops at the e and is refused.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return Errorf("bad value %q in line %q", text, line);
  }
  return v;
}

Result<telemetry::Observation> parseLine(std::string_view line) {
  // Fields from the right: type, value, name, then an optional host. Names never hold blanks.
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', from);
    // For the last field blank is npos, and substr clips the huge count to the end of the line.
    // Two blanks in a row give an empty field, which counts towards the total.
    fields.push_back(line.substr(from, blank - from));
    if (blank == std::string_view::npos) break;
    from = blank + 1;
  }
  if (fields.size() != 3 && fields.size() != 4) {
    return Errorf("line %q has %d fields, want 3 or 4", line, fields.size());
  }
  telemetry::Observation o;
  if (fields.size() == 4) {
    const std::string_view h = fields[0];
    const auto r = std::from_chars(h.data(), h.data() + h.size(), o.Host);
    if (h.empty() || r.ec != std::errc() || r.ptr != h.data() + h.size() || o.Host == 0) {
      return Errorf("bad host %q in line %q", h, line);
    }
  }
  const std::string_view type = fields.back();
  if (type.size() != 1 || std::string_view("cdgt").find(type[0]) == std::string_view::npos) {
    return Errorf("bad type %q in line %q", type, line);
  }
  o.Type = static_cast<std::uint8_t>(type[0]);
  // Counting from the end finds the name with or without a host: index 1 in "3 a 1 g", index 0 in
  // "a 1 g".
  o.Name = std::string(fields[fields.size() - 3]);
  std::string_view value = fields[fields.size() - 2];
  if (o.Type == telemetry::kTiming) {
    if (!value.ends_with("us"))
      return Errorf("timing value %q without \"us\" in line %q", value, line);
    value.remove_suffix(2);
  }
  Result<double> v = parseValue(value, line);
  if (!v.ok()) return v.error();
  // Timings travel in microseconds: 1.5us becomes 1500 ns.
  o.Value = o.Type == telemetry::kTiming ? *v * 1000 : *v;
  return o;
}

}  // namespace

Result<std::vector<telemetry::Observation>> DecodeTextDatagram(std::string_view datagram) {
  // Only one newline is taken off, so text ending in two leaves an empty last line, which
  // parseLine rejects as having 1 field.
  if (datagram.ends_with('\n')) datagram.remove_suffix(1);
  std::vector<telemetry::Observation> out;
  if (datagram.empty()) return out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nl = datagram.find('\n', from);
    Result<telemetry::Observation> o = parseLine(datagram.substr(from, nl - from));
    if (!o.ok()) return o.error();
    out.push_back(std::move(*o));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return out;
}

}  // namespace px::aggregator
