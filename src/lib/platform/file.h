#pragma once
// Files the agent reads and writes where others may put things under the names it uses (the
// configuration files, the log directory, the fault directory shared with the family's other
// agents): nothing but a regular file is read or written, opening never waits (a FIFO without
// a writer or reader would block the agent for good), and reads stop at a limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::platform {

// ---------------------------------------------------------------------------------------------
// Reading a file whole

struct FileText {
  enum class Outcome {
    kOk,          // text holds the whole content
    kCannotOpen,  // reason holds the system's text
    kNotRegular,  // a directory, FIFO, device, socket...
    kTooLarge,    // more than the limit
    kReadFailed,  // opened, but reading failed part way
  };
  Outcome outcome = Outcome::kOk;
  std::string text;
  std::string reason;
};

// Opens `path` (a link is followed) without blocking, checks that it is a regular file and
// reads at most `maxBytes` of it.
FileText ReadFileText(const std::string& path, std::size_t maxBytes);

// The content of the regular file at path itself (not through a link), or an error when it is
// none, cannot be read or holds more than `limit` bytes.
Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit);

// The time path (itself, not a link's target) was last modified.
Result<std::chrono::system_clock::time_point> ModTime(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Writing

// Creates path afresh (an existing file or link of that name is removed first, never written
// through) with permissions rw-r----- where they exist, and writes content to it.
Error WriteNewFile(const std::string& path, const std::string& content);

// A file opened for appending, written with one system call per buffer where the platform
// allows it. What sits under the name is not trusted: a link is never followed and nothing but
// a regular file is written.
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

}  // namespace px::platform
