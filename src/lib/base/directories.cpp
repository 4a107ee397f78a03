#include "base/directories.h"

#include <filesystem>

namespace px {

namespace {
constexpr auto kDirPerms = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                           std::filesystem::perms::group_exec |
                           std::filesystem::perms::others_read |
                           std::filesystem::perms::others_exec;
std::filesystem::path fromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  const std::u8string joined = (fromUtf8(dir) / fromUtf8(name)).u8string();
  return std::string(joined.begin(), joined.end());
}

std::error_code CreateDirectories(const std::string& utf8Dir) {
  namespace fs = std::filesystem;
  const fs::path dir = fromUtf8(utf8Dir);
  std::error_code ec;
  // The root ("/", or "C:\\" on Windows) is taken as it is: a drive name alone is no directory
  // that can be tested or created.
  fs::path level = dir.root_path();
  for (const fs::path& part : dir.relative_path()) {
    if (part.empty()) continue;  // a trailing separator
    level /= part;
    if (fs::is_directory(level, ec)) continue;
    if (fs::create_directory(level, ec)) {
      fs::permissions(level, kDirPerms, ec);
    } else if (!ec && !fs::is_directory(level, ec)) {
      ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) return ec;
  }
  return ec;
}

}  // namespace px
