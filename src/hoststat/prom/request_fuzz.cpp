// libFuzzer target for the scrape endpoint's request reader. The first byte sets the size of
// the pieces the connection hands out; the rest is what the peer sends. Any bytes must end in
// requests and then one outcome without a request; a request has a method, a target that
// starts with '/' or is '*', and the reader never holds more than one head's worth of bytes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hoststat/prom/request.h"
#include "xnet/xnettest/scripted_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view peer(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  px::xnet::xnettest::ScriptedConn c(peer, 1 + bytes[0]);
  px::prom::RequestLimits limits;
  limits.maxHeadBytes = 512;
  limits.maxFields = 8;
  px::prom::RequestReader reader(c, limits);
  // Each request uses at least its request line: a peer's bytes give at most size requests.
  for (std::size_t n = 0; n <= size; ++n) {
    px::prom::RequestOutcome o = reader.Next();
    if (!o.request) {
      if (o.status != 0 && o.status != 400 && o.status != 413 && o.status != 431 &&
          o.status != 505) {
        std::abort();
      }
      return 0;
    }
    const px::prom::HttpRequest& r = *o.request;
    if (r.method.empty() || r.target.empty()) std::abort();
    if (r.target[0] != '/' && r.target != "*") std::abort();
    if (r.target.size() > limits.maxHeadBytes || r.accept.size() > limits.maxHeadBytes) {
      std::abort();
    }
    if (r.path.size() > r.target.size()) std::abort();
  }
  std::abort();  // more requests than bytes
}
