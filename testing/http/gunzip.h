#pragma once
// Gzip bodies read back by tests, for the bodies the agent compresses itself (the stand-in API
// server decodes what arrives with a content encoding).

#include <string>

namespace px::testing {

// The gzip stream `in` decompressed (up to 1 MiB). A test failure unless `in` is exactly one
// whole gzip stream.
std::string GunzipWhole(const std::string& in);

}  // namespace px::testing
