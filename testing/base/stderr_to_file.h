#pragma once
// The process's standard error, redirected to a file for a test.

#include <filesystem>
#include <string>
#include <vector>

namespace px::testing {

// Standard error (descriptor 2) goes to the file at path, made afresh, until Restore or the
// object's end.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& path);
  ~StderrToFile() { Restore(); }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  void Restore();
  // The file's lines, without their breaks.
  std::vector<std::string> Lines() const;

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

}  // namespace px::testing
