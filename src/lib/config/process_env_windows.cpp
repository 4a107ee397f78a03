/*
 * Copies the C runtime's null-terminated _environ array; a null _environ gives an empty list.
 */
#include <stdlib.h>

#include "config/process_env.h"

namespace px::config {

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  for (char** e = _environ; e != nullptr && *e != nullptr; e++) env.emplace_back(*e);
  return env;
}

}  // namespace px::config
