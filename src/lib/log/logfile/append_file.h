#pragma once
// A file opened for appending, written with one system call per buffer where the platform
// allows it. The POSIX and Windows back-ends are chosen in CMake.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::log::logfile {

class AppendFile {
 public:
  // Opens `path` for appending, creating it (permission bits 0640 where they exist).
  static Error Open(const std::string& path, AppendFile* out);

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
