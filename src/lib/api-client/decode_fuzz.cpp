// libFuzzer target for the reader of the API's answers (configuration and variables): the
// first byte says whether the answer's length was announced, the rest is the body. Any
// bytes must give a map or an error, and an error must leave no half-read map behind.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "api-client/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::map<std::string, std::string> out;
  px::Error err = px::api_client::DecodeTextMap(body, bytes[0] & 1, out);
  if ((!err.ok() && !out.empty()) || out.size() > px::api_client::kMaxAnswerMembers) std::abort();
  return 0;
}
