/*
 * Copies the null-terminated environ array into strings; a null environ gives an empty list.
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

}  // namespace px::config
