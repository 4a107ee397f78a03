#pragma once
// Compression of request bodies into gzip form, entirely in memory so the size is known
// before sending.

#include <string>
#include <string_view>

#include "base/error.h"

namespace px::api_client {

// The compressor's default level (6).
inline constexpr int kDefaultCompression = -1;

// Compresses data into one gzip member. level is 0 (stored) to 9 (smallest), -1 for the
// default or -2 for Huffman coding only; any other level is an error.
Result<std::string> Gzip(std::string_view data, int level);

}  // namespace px::api_client
