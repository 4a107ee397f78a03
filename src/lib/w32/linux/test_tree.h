#pragma once
// A scratch copy of a fixture tree for tests that change files between calls.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace px::w32::testing {

class TempTree {
 public:
  // A copy of the fixture directory `from` (symbolic links copied as links), or an empty tree.
  explicit TempTree(const std::string& from = "") {
    std::string tmpl = (std::filesystem::temp_directory_path() / "w32-tree-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    if (!from.empty()) {
      std::filesystem::copy(
          from, path_,
          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Path() const { return path_; }

  // Writes a file in place (same inode, so descriptors kept open see the new text).
  void Write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + rel).parent_path());
    std::ofstream(path_ + "/" + rel, std::ios::trunc) << text;
  }
  void Remove(const std::string& rel) const { std::filesystem::remove_all(path_ + "/" + rel); }

 private:
  std::string path_;
};

}  // namespace px::w32::testing
