#pragma once
// The process's environment as NAME=value entries, in the order the platform keeps them.

#include <string>
#include <vector>

namespace px::config {

std::vector<std::string> processEnvironment();

}  // namespace px::config
