// libFuzzer target for the decoders of both wire forms. Besides running clean under the
// sanitizers it checks that a frame that decodes re-encodes to the very same bytes, and that
// decoded text lines encode to text that decodes again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/aggregator/decoding.h"
#include "core/aggregator/frame_encoding.h"
#include "core/aggregator/text_encoding.h"

namespace {

using namespace px::aggregator;

void checkFrame(std::string_view data) {
  auto obs = DecodeFrame(data);
  if (!obs.ok() || obs->empty()) return;
  std::string again;
  if (encodeObservationsBinbuf(*obs, 65535, again) != obs->size() || again != data) std::abort();
}

void checkStream(std::string_view data) {
  // The first byte sets the size of the pieces the stream arrives in.
  if (data.empty()) return;
  const std::size_t piece = 1 + static_cast<std::uint8_t>(data[0]);
  data.remove_prefix(1);
  FrameStreamDecoder d;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    d.Feed(data.substr(at, piece));
    for (;;) {
      auto next = d.Next();
      if (!next.ok()) return;
      if (!*next) break;
    }
  }
}

void checkText(std::string_view data) {
  auto obs = DecodeTextDatagram(data);
  if (!obs.ok()) return;
  std::string text;
  for (const auto& o : *obs) {
    encodeObservation(o, text);
    text.push_back('\n');
  }
  auto again = DecodeTextDatagram(text);
  if (!again.ok() || again->size() != obs->size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 3) {
    case 0:
      checkFrame(data);
      break;
    case 1:
      checkStream(data);
      break;
    default:
      checkText(data);
      break;
  }
  return 0;
}
