#include "api-client/gzip.h"

#include <zlib.h>

#include "base/format.h"

namespace px::api_client {

Result<std::string> Gzip(std::string_view data, int level) {
  if (level < -2 || level > 9) return Errorf("gzip: invalid compression level: %d", level);
  int strategy = Z_DEFAULT_STRATEGY;
  if (level == -2) {
    level = Z_DEFAULT_COMPRESSION;
    strategy = Z_HUFFMAN_ONLY;
  }

  // A window larger than the input finds no more matches, but the compressor's tables grow with
  // it and setting them up dominates the cost of a small body (30 times for a 3 KB check-in).
  // So the window is the input's size rounded up to a power of two (512 bytes to 32 KiB), and
  // the hash tables shrink with it; large bodies get the usual 32 KiB window and tables.
  int windowBits = 9;
  while (windowBits < 15 && (std::size_t{1} << windowBits) < data.size() + 262) ++windowBits;
  const int memLevel = windowBits - 7;

  z_stream z{};
  // 16 added to the window bits selects the gzip wrapper in place of zlib's own.
  if (int rc = deflateInit2(&z, level, Z_DEFLATED, windowBits + 16, memLevel, strategy);
      rc != Z_OK) {
    return Errorf("gzip: cannot start compressor (%d)", rc);
  }
  // One call suffices: deflateBound covers the worst case, gzip header and trailer included.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Errorf("gzip: compression failed (%d)", rc);
  out.resize(z.total_out);
  return out;
}

}  // namespace px::api_client
