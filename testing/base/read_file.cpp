#include "testing/base/read_file.h"

#include <fstream>
#include <sstream>

namespace px::testing {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace px::testing
