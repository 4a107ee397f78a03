#pragma once
// Helpers of the Win32 back-end's tests.

#include <string>

namespace px::w32::windows {

// True when the program runs under Wine rather than on Windows. Wine lacks some performance
// counter functions (reading a counter array ends the process), so tests of those skip.
bool RunningUnderWine();

// A new empty directory under the system's temporary directory, removed with its files (read-
// only ones too) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path in UTF-8, without a trailing separator.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace px::w32::windows
