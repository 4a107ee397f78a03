#pragma once

#include <string>
#include <vector>

namespace px::config {

// The pieces of `s` between commas, empty ones included: "a,,b" gives a, "" and b.
std::vector<std::string> SplitComma(const std::string& s);

}  // namespace px::config
