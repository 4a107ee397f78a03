/*
 * Appends through a raw descriptor; O_APPEND makes the kernel place each write at the file's
 * current end.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "base/gofmt.h"
#include "log/logfile/append_file.h"

namespace px::log::logfile {

Error AppendFile::Open(const std::string& path, AppendFile* out) {
  out->Close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return Errorf("open %s: %s", path, ::strerror(errno));
  out->handle_ = fd;
  return Error();
}

bool AppendFile::IsOpen() const { return handle_ >= 0; }

std::size_t AppendFile::Write(std::string_view data, Error* err) {
  std::size_t done = 0;
  // A short write resumes at the rest: if 4 of 10 bytes went out, the next call passes the last 6.
  while (done < data.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
    // Interrupted before any byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = Errorf("write: %s", n < 0 ? ::strerror(errno) : "no progress");
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void AppendFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace px::log::logfile
