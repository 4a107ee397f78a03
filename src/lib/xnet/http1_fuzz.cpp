// libFuzzer target for the HTTP/1 answer reader, which also reads a proxy's answer to CONNECT.
// The first byte sets how the answer arrives (bit 0: an answer without body, as to HEAD and
// CONNECT; the rest: the size of the pieces the connection hands out), the rest is what the
// server sends. Any bytes must give an answer or an error; an answer keeps within the body
// limit and, when it announced its length and may have a body, has a body of that length.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "testing/xnet/scripted_conn.h"
#include "xnet/http1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const bool noBody = bytes[0] & 1;
  const std::string_view answer(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  px::testing::ScriptedConn c(answer, 1 + (bytes[0] >> 1));
  bool headerSeen = false;
  auto r = px::xnet::ReadResponse(c, noBody, [&headerSeen] { headerSeen = true; });
  if (!r.ok()) return 0;
  if (!headerSeen || r->body.size() > px::xnet::kMaxBodyBytes) std::abort();
  // 1xx (101 only), 204 and 304 answers have no body whatever their headers say.
  const int code = r->status_code;
  const bool bodyless = noBody || code / 100 == 1 || code == 204 || code == 304;
  if (bodyless && !r->body.empty()) std::abort();
  if (!bodyless && r->content_length >= 0 &&
      r->body.size() != static_cast<std::uint64_t>(r->content_length)) {
    std::abort();
  }
  return 0;
}
