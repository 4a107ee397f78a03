#pragma once
// Scratch directories for tests.

#include <string>

namespace px::testing {

// A new empty directory under the system's temporary directory, readable by its owner only,
// removed with everything in it (read-only files too) when the object goes. Throws
// std::runtime_error when no directory can be made.
class TempDir {
 public:
  TempDir();
  // A copy of the directory `from`, symbolic links copied as links.
  explicit TempDir(const std::string& from);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path in UTF-8, without a trailing separator.
  const std::string& Path() const { return path_; }
  // Path() + "/" + rel.
  std::string Join(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes the file rel (directories made as needed) with text, in place: a file that exists
  // keeps its identity, so descriptors kept open on it see the new text. Returns its path.
  std::string Write(const std::string& rel, const std::string& text) const;
  // Removes rel with everything below it.
  void Remove(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace px::testing
