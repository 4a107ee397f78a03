#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/format.h"
#include "platform/posix/os_error.h"
#include "platform/read_limited.h"

namespace px::platform {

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
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0640);
  if (fd < 0) {
    const int openErrno = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      if (refused) *refused = true;
      return notRegular(path, st.st_mode);
    }
    return ErrnoError(openErrno, "open " + path);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int statErrno = errno;
    ::close(fd);
    return ErrnoError(statErrno, "open " + path);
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
  while (done < data.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? ErrnoError(errno, "write") : Error("write: no progress");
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

// ---------------------------------------------------------------------------------------------
// Reading a file whole

FileText ReadFileText(const std::string& path, std::size_t maxBytes) {
  FileText out;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    out.outcome = FileText::Outcome::kCannotOpen;
    out.reason = ErrnoText(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.outcome = FileText::Outcome::kNotRegular;
    return out;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    out.outcome = FileText::Outcome::kTooLarge;
    return out;
  }
  out = detail::ReadLimited(
      [fd](char* buf, std::size_t n) -> long long {
        for (;;) {
          const ssize_t got = ::read(fd, buf, n);
          if (got >= 0 || errno != EINTR) return got;
        }
      },
      maxBytes);
  ::close(fd);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The fault directory

namespace {

Error osError(const char* op, const std::string& path) {
  return ErrnoError(errno, Sprintf("%s %s", op, path));
}

}  // namespace

Error WriteNewFile(const std::string& path, const std::string& content) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osError("remove", path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return osError("open", path);
  Error err;
  // The umask may have taken bits away; the family's agents read these files by group.
  if (::fchmod(fd, 0640) != 0) err = osError("chmod", path);
  for (std::size_t done = 0; err.ok() && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = osError("write", path);
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (::close(fd) != 0 && err.ok()) err = osError("close", path);
  return err;
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK: a FIFO planted under a fault file's name must not block the tracker.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return osError("open", path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error err = osError("stat", path);
    ::close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Errorf("read %s: not a regular file", path);
  }
  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = osError("read", path);
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return Errorf("read %s: larger than %d bytes", path, limit);
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<std::chrono::system_clock::time_point> ModTime(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return osError("stat", path);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace px::platform
