// libFuzzer target for the JSON answer readers (SSM pages, JSON error bodies): any bytes must
// give a value or an error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "awsclient/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)px::awsclient::ReadGetParametersByPath(body);
  (void)px::awsclient::ReadJsonError(body, "");
  return 0;
}
