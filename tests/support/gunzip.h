#pragma once
// Request bodies the agent gzips, read back by the tests' stand-ins of the API.

#include <string>

namespace px::testing {

// The gzip stream `in` decompressed; what decompressed before an error or past 1 MiB is cut.
std::string Gunzip(const std::string& in);

}  // namespace px::testing
