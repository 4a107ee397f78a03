// Standard error on Windows: a write to a closed pipe fails and raises nothing.

#include "platform/stderr.h"

#include <io.h>

namespace px::platform {

void WriteStderr(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    const int n = ::_write(2, p, chunk);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace px::platform
