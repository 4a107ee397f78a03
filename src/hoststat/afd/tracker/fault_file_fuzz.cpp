// libFuzzer target for the fault-file reader. Besides running clean under the sanitizers it
// checks that an Event read from a file is written back to a file that reads as the same Event.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hoststat/afd/tracker/fault_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(bytes), size);
  auto e = px::tracker::ParseFaultFile(content);
  if (!e.ok()) return 0;
  auto again = px::tracker::EncodeFaultFile(*e);
  if (!again.ok()) return 0;  // a number too large for a double reads as infinity
  auto back = px::tracker::ParseFaultFile(*again);
  if (!back.ok() || !(*back == *e)) std::abort();
  return 0;
}
