#pragma once
// Files read whole, for checks on what a program wrote or for recorded fixtures.

#include <filesystem>
#include <string>

namespace px::testing {

// The whole content of the file at path, as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace px::testing
