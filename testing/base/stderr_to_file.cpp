#include "testing/base/stderr_to_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace px::testing {

// The C runtime's descriptor calls, which both POSIX and the Windows runtime offer.
StderrToFile::StderrToFile(const std::filesystem::path& path) : path_(path) {
  std::fflush(stderr);
  saved_ = ::dup(2);
  const int fd = ::open(path_.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
}

void StderrToFile::Restore() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  saved_ = -1;
}

std::vector<std::string> StderrToFile::Lines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace px::testing
