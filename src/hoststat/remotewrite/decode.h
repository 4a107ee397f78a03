#pragma once
// Reads a WriteRequest back into series: what the tests' fake receivers and the encoder's
// tests check the bytes with. Strict: a truncated field, a wrong wire type for a known field
// or a length past the end is an error, never a guess.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hoststat/prom/series.h"
#include "hoststat/remotewrite/wire.h"

namespace px::remotewrite {

struct DecodedSeries {
  std::vector<prom::Label> labels;  // as sent, "__name__" among them
  std::vector<SampleValue> samples;
};

// Decodes an uncompressed WriteRequest. Unknown fields are skipped, as protocol buffers allow.
Result<std::vector<DecodedSeries>> DecodeWriteRequest(std::string_view bytes);

// Uncompresses a snappy block (the raw format, not the framing one) of at most maxBytes.
Result<std::string> UncompressBlock(std::string_view compressed, std::size_t maxBytes = 32 << 20);

}  // namespace px::remotewrite
