#pragma once
// --check-config: the configuration as the agent would start with it, from every local
// source (the API is not asked), shown with where each value came from, and judged.

#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"

namespace px::options {

struct Options;

// The problems that would end start-up before the API is asked, one line each, in the order
// start-up meets them; none when the configuration is valid.
std::vector<std::string> LocalProblems(const Options& o);

// Prints every option with its value (secrets masked as in the configuration report) and
// where it was set, then the warnings (names that are no option, values left out) and the
// problems, and a last line with the verdict. Returns the exit code: 0 valid, 1 not.
int CheckConfig(const config::Config& c, const Options& o, const std::vector<std::string>& warnings,
                std::ostream& out);

}  // namespace px::options
