#pragma once
// A file opened for appending, written with one system call per buffer where the platform
// allows it. The POSIX and Windows back-ends are chosen in CMake.
//
// The log directory may be writable by others than the agent (a group of operators, the
// family's other agents), so what sits under the log file's name is not trusted: a link is
// never followed and nothing but a regular file is written, and opening never waits (a FIFO
// without a reader would block the agent's every log line for good).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::log::logfile {

class AppendFile {
 public:
  // Opens `path` for appending, creating it (permission bits 0640 where they exist). Anything
  // at `path` that is not a regular file (a link, a FIFO, a device, a directory) is refused
  // with an error that names it, and `*refused` (when given) tells that case from the others.
  static Error Open(const std::string& path, AppendFile* out, bool* refused = nullptr);

  // The size of the regular file at `path` itself (a link is not followed); nothing when
  // there is none, or something else has that name.
  static std::optional<std::uint64_t> RegularFileSize(const std::string& path);

  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { Close(); }

  bool IsOpen() const;
  // Appends all of `data`; returns how much was written before any failure.
  std::size_t Write(std::string_view data, Error* err);
  void Close();

 private:
  // A file descriptor or a Windows handle; -1 when closed.
  std::intptr_t handle_ = -1;
};

}  // namespace px::log::logfile
