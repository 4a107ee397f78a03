/*
 * Sizes the output for snappy's worst case, compresses straight into it, then trims it to the
 * length written.
 */
#include "hoststat/remotewrite/compress.h"

#include <snappy.h>

namespace px::remotewrite {

void CompressBlock(std::string_view in, std::string& out) {
  out.resize(snappy::MaxCompressedLength(in.size()));
  std::size_t n = 0;
  snappy::RawCompress(in.data(), in.size(), out.data(), &n);
  out.resize(n);
}

}  // namespace px::remotewrite
