/*
 * Parses protocol buffer bytes by hand into series, labels and samples. DecodeWriteRequest,
 * decodeSeries and the label and sample decoders each pass a callback to eachField, which reads
 * the field keys and lets the callback consume the content through a shared reader. Nested
 * messages are views into the input, so that must outlive the call; the results own their text.
 * UncompressBlock is the separate step that comes first for a compressed body.
 */
#include "hoststat/remotewrite/decode.h"

#include <snappy.h>

#include <cstring>
#include <optional>

namespace px::remotewrite {

namespace {

// A cursor over one message's bytes.
class reader {
 public:
  explicit reader(std::string_view b) : b_(b) {}
  bool done() const { return pos_ == b_.size(); }

  // Seven bits a byte, lowest group first, with the top bit set while more follow: the bytes 0xAC
  // 0x02 give 44 + (2 << 7) = 300.
  std::optional<std::uint64_t> varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ == b_.size()) return std::nullopt;
      const auto byte = static_cast<unsigned char>(b_[pos_++]);
      v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return v;
    }
    return std::nullopt;  // longer than ten bytes
  }
  std::optional<std::string_view> bytes() {
    auto n = varint();
    // Compares with what is left instead of adding n to pos_, since a huge length could wrap that
    // sum and pass. pos_ never exceeds the size, so the subtraction cannot wrap.
    if (!n || *n > b_.size() - pos_) return std::nullopt;
    std::string_view s = b_.substr(pos_, *n);
    pos_ += *n;
    return s;
  }
  std::optional<std::uint64_t> fixed64() {
    if (b_.size() - pos_ < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
      // Put together from the lowest byte up, so the result does not depend on the host's byte
      // order.
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b_[pos_ + i])) << (8 * i);
    }
    pos_ += 8;
    return v;
  }
  // Skips a field of an unknown number; false on a malformed one.
  bool skip(std::uint64_t wireType) {
    switch (wireType) {
      case 0:
        return varint().has_value();
      case 1:
        return fixed64().has_value();
      case 2:
        return bytes().has_value();
      case 5:
        if (b_.size() - pos_ < 4) return false;
        pos_ += 4;
        return true;
      // Wire types 3 and 4, the old group markers, end up here along with undefined ones, and fail
      // the decode.
      default:
        return false;
    }
  }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

Error malformed(const char* what) { return Error(ErrorCode::kInvalidArgument, what); }

// Walks the fields of a message: `field` is called with each field's number, wire type and
// the reader positioned at its content, and returns false when the field is malformed.
template <class F>
Error eachField(std::string_view msg, const char* what, F field) {
  reader r(msg);
  while (!r.done()) {
    auto key = r.varint();
    if (!key) return malformed(what);
    // The key packs the field number above three bits of wire type: 0x0A is field 1, wire type 2.
    // A callback must consume exactly its field's content, or the next key is read from the wrong
    // place.
    if (!field(*key >> 3, *key & 7, r)) return malformed(what);
  }
  return Error();
}

Error decodeLabel(std::string_view msg, prom::Label& out) {
  return eachField(msg, "malformed Label", [&](std::uint64_t n, std::uint64_t wt, reader& r) {
    if ((n == 1 || n == 2) && wt == 2) {
      auto s = r.bytes();
      if (!s) return false;
      (n == 1 ? out.name : out.value) = std::string(*s);
      return true;
    }
    // A known field number gets here when its wire type is wrong, and is refused rather than
    // skipped.
    return (n != 1 && n != 2) && r.skip(wt);
  });
}

Error decodeSample(std::string_view msg, SampleValue& out) {
  return eachField(msg, "malformed Sample", [&](std::uint64_t n, std::uint64_t wt, reader& r) {
    if (n == 1 && wt == 1) {
      auto bits = r.fixed64();
      if (!bits) return false;
      // Copies the bit pattern of the double; a cast would convert the integer's value instead.
      std::memcpy(&out.value, &*bits, sizeof out.value);
      return true;
    }
    if (n == 2 && wt == 0) {
      auto v = r.varint();
      if (!v) return false;
      // Negative times travel as the 64-bit two's complement value, which this cast restores.
      out.timestampMs = static_cast<std::int64_t>(*v);
      return true;
    }
    return (n != 1 && n != 2) && r.skip(wt);
  });
}

Error decodeSeries(std::string_view msg, DecodedSeries& out) {
  Error inner;
  Error err =
      eachField(msg, "malformed TimeSeries", [&](std::uint64_t n, std::uint64_t wt, reader& r) {
        if ((n == 1 || n == 2) && wt == 2) {
          auto s = r.bytes();
          if (!s) return false;
          if (n == 1) {
            // Each occurrence adds a new element, filled in place; order and duplicates are kept
            // as sent.
            inner = decodeLabel(*s, out.labels.emplace_back());
          } else {
            inner = decodeSample(*s, out.samples.emplace_back());
          }
          return inner.ok();
        }
        return (n != 1 && n != 2) && r.skip(wt);
      });
  // When a nested message fails, eachField also reports the outer one as malformed. The inner
  // error says more precisely where it broke, so it wins.
  return inner.ok() ? err : inner;
}

}  // namespace

Result<std::vector<DecodedSeries>> DecodeWriteRequest(std::string_view bytes) {
  std::vector<DecodedSeries> out;
  Error inner;
  Error err =
      eachField(bytes, "malformed WriteRequest", [&](std::uint64_t n, std::uint64_t wt, reader& r) {
        if (n == 1) {
          if (wt != 2) return false;
          auto s = r.bytes();
          if (!s) return false;
          inner = decodeSeries(*s, out.emplace_back());
          return inner.ok();
        }
        return r.skip(wt);
      });
  // The nested error is checked first, for the same reason as in decodeSeries. On either error the
  // series decoded so far are discarded.
  if (!inner.ok()) return inner;
  if (!err.ok()) return err;
  return out;
}

Result<std::string> UncompressBlock(std::string_view compressed, std::size_t maxBytes) {
  std::size_t length = 0;
  // Reads just the length prefix, so the size can be checked before any output is allocated.
  if (!snappy::GetUncompressedLength(compressed.data(), compressed.size(), &length)) {
    return Error(ErrorCode::kInvalidArgument, "not a snappy block");
  }
  // The block names its length first: a forged one must not make the reader allocate it.
  if (length > maxBytes) {
    return Error(ErrorCode::kInvalidArgument,
                 "snappy block of more than " + std::to_string(maxBytes) + " bytes");
  }
  std::string out;
  if (!snappy::Uncompress(compressed.data(), compressed.size(), &out)) {
    return Error(ErrorCode::kInvalidArgument, "not a snappy block");
  }
  return out;
}

}  // namespace px::remotewrite
