#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/gofmt.h"
#include "log/logfile/append_file.h"

namespace px::log::logfile {

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

Error notRegular(const std::string& path, mode_t mode) {
  return Errorf("open %s: not a regular file (%s)", path, kindOf(mode));
}

}  // namespace

Error AppendFile::Open(const std::string& path, AppendFile* out, bool* refused) {
  out->Close();
  if (refused) *refused = false;
  // O_NOFOLLOW refuses a link (ELOOP); O_NONBLOCK makes a FIFO without a reader fail at once
  // (ENXIO) instead of waiting for one, and one with a reader is refused below. A refusal is
  // told by what the name is, not by the open's error number.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                            O_NOCTTY,
                        0640);
  if (fd < 0) {
    const int openErrno = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      if (refused) *refused = true;
      return notRegular(path, st.st_mode);
    }
    return Errorf("open %s: %s", path, ::strerror(openErrno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int statErrno = errno;
    ::close(fd);
    return Errorf("open %s: %s", path, ::strerror(statErrno));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (refused) *refused = true;
    return notRegular(path, st.st_mode);
  }
  // Writes to a regular file do not heed O_NONBLOCK; it is taken back all the same, so that
  // the descriptor is an ordinary one.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out->handle_ = fd;
  return Error();
}

std::optional<std::uint64_t> AppendFile::RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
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
