/*
 * Inflates a gzip stream in a single zlib call into a fixed 1 MiB buffer, then trims the buffer to
 * what was written.
 */
#include "support/gunzip.h"

#include <zlib.h>

namespace px::testing {

std::string Gunzip(const std::string& in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out(1 << 20, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_FINISH);
  // avail_out is the room left over: 1048476 of 1048576 bytes unused leaves a string of 100.
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

}  // namespace px::testing
