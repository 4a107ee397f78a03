#include "testing/base/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace px::testing {

namespace fs = std::filesystem;

namespace {

fs::path fromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string toUtf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A directory of a name nobody else holds: create_directory reports whether it made it, so a
// name taken by another test (or another program) is never shared.
fs::path makeUnique() {
  std::random_device seed;
  std::mt19937_64 pick((static_cast<std::uint64_t>(seed()) << 32) | seed());
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("TempDir: no temporary directory: " + ec.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = base / ("px-test-" + std::to_string(pick()));
    if (fs::create_directory(p, ec)) {
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
      return p;
    }
  }
  throw std::runtime_error("TempDir: cannot make a directory under " + toUtf8(base));
}

}  // namespace

TempDir::TempDir() : path_(toUtf8(makeUnique())) {}

TempDir::TempDir(const std::string& from) : TempDir() {
  // Entry by entry: copying a directory onto one that exists is refused on some systems.
  for (const fs::directory_entry& e : fs::directory_iterator(fromUtf8(from))) {
    fs::copy(e.path(), fromUtf8(path_) / e.path().filename(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  const fs::path root = fromUtf8(path_);
  // Read-only files (and, on POSIX, directories without write permission) cannot be removed
  // as they are. Links are left as they are: changing them would change what they point to.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root, ec);
}

std::string TempDir::Write(const std::string& rel, const std::string& text) const {
  const fs::path p = fromUtf8(Join(rel));
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  return Join(rel);
}

void TempDir::Remove(const std::string& rel) const { fs::remove_all(fromUtf8(Join(rel))); }

}  // namespace px::testing
