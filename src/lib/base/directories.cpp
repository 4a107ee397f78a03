#include "base/directories.h"

#include <filesystem>

namespace px {

namespace {
constexpr auto kDirPerms = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                           std::filesystem::perms::group_exec |
                           std::filesystem::perms::others_read |
                           std::filesystem::perms::others_exec;
}  // namespace

std::error_code CreateDirectories(const std::string& utf8Dir) {
  namespace fs = std::filesystem;
  // From UTF-8 explicitly: a plain string would go through the ANSI code page on Windows.
  const fs::path dir(std::u8string(utf8Dir.begin(), utf8Dir.end()));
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
