#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "testing/base/system_files.h"

namespace px::testing {

std::vector<std::string> NonRegularFiles(const TempDir& dir) {
  const std::string fifo = dir.Join("fifo");
  if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) {
    throw std::runtime_error("mkfifo " + fifo + ": " + std::strerror(errno));
  }
  return {fifo, "/dev/zero"};
}

std::string NoSuchFileText() { return std::strerror(ENOENT); }

}  // namespace px::testing
