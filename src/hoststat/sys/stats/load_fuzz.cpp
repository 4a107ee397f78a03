// libFuzzer target for the readers of the load-average file and the processors' frequency
// files. The first byte picks the reader; for the frequencies the rest is split at NUL bytes
// into the texts of several processors' files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hoststat/sys/stats/load_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  if (bytes[0] % 2 == 0) {
    (void)px::sys::stats::parseLoadavg(text);
    return 0;
  }
  std::vector<std::string> files;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    files.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  (void)px::sys::stats::parseCpuFreqsMhz(files);
  return 0;
}
