#pragma once
// The process's environment and command line, in UTF-8.

#include <string>
#include <vector>

namespace px::config {

// NAME=value entries, in the order the platform keeps them.
std::vector<std::string> processEnvironment();

// The arguments after the program name: main's argv, or on Windows the wide command line that
// argv was made from (argv itself is in the ANSI code page there).
std::vector<std::string> processArguments(int argc, const char* const* argv);

}  // namespace px::config
