/*
 * Writes, reads and dates single files through the standard library, turning failures into errors
 * that name the path.
 */
#include <filesystem>
#include <fstream>

#include "base/gofmt.h"
#include "hoststat/afd/tracker/file_io.h"

namespace px::tracker {

namespace fs = std::filesystem;

Error WriteNewFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  // Removing a path that doesn't exist is no error, so a first write passes. A symbolic link is
  // removed itself, and its target stays.
  fs::remove(path, ec);
  if (ec) return Errorf("remove %s: %s", path, ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Errorf("open %s: cannot create", path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes what is still buffered, so the check below also catches a write that fails
  // only now.
  out.close();
  if (!out) return Errorf("write %s: failed", path);
  return {};
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  std::error_code ec;
  // The status is taken without following links, so a symbolic link is refused as not regular.
  auto st = fs::symlink_status(path, ec);
  if (ec) return Errorf("stat %s: %s", path, ec.message());
  if (!fs::is_regular_file(st)) return Errorf("read %s: not a regular file", path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open %s: cannot open", path);
  // One byte of room beyond the limit tells a file of exactly limit bytes from a larger one
  // without reading the rest.
  std::string content(limit + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A file shorter than the buffer sets the end and fail bits but not bad, so it isn't an error.
  if (in.bad()) return Errorf("read %s: failed", path);
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > limit) return Errorf("read %s: larger than %d bytes", path, limit);
  return content;
}

Result<std::chrono::system_clock::time_point> ModTime(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return Errorf("stat %s: %s", path, ec.message());
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(t));
}

}  // namespace px::tracker
