#pragma once
// A small tmpfs of its own for end-to-end tests (mounting needs root): to fill a disk, or to
// take the space from under a program. Unmounted when the object goes.

#include <cstddef>
#include <string>

namespace px::testing {

class Tmpfs {
 public:
  // Mounts a tmpfs of `bytes` bytes at `at` (created when missing).
  Tmpfs(const std::string& at, std::size_t bytes);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  // Adds a file of `bytes` bytes (or of what fits).
  void Fill(const std::string& name, std::size_t bytes);
  // Fills every byte left.
  void FillUp(const std::string& name);

 private:
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace px::testing
