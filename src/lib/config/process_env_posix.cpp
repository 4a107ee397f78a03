/*
 * Copies the null-terminated environ list and the arguments after argv[0] into owned strings; an
 * argc of 0 gives an empty list.
 */
#include <unistd.h>

#include "config/process_env.h"

extern char** environ;

namespace px::config {

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; e++) env.emplace_back(*e);
  return env;
}

std::vector<std::string> processArguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace px::config
