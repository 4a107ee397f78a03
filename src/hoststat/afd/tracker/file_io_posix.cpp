/*
 * Creates, reads and dates files by calling POSIX directly, so that the open flags themselves can
 * refuse links. Failures come back as errors built from errno. The functions keep no state between
 * calls, and a descriptor opened here is closed again before its function returns.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/gofmt.h"
#include "hoststat/afd/tracker/file_io.h"

namespace px::tracker {

namespace {

Error osError(const char* op, const std::string& path) {
  return Errorf("%s %s: %s", op, path, std::strerror(errno));
}

}  // namespace

Error WriteNewFile(const std::string& path, const std::string& content) {
  // unlink removes a link itself and leaves its target alone; a name that was not there is no
  // error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osError("remove", path);
  // O_EXCL makes the open fail if the name reappears after the unlink, so content never lands in a
  // file someone else made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return osError("open", path);
  Error err;
  // The umask may have taken bits away; the family's agents read these files by group.
  if (::fchmod(fd, 0640) != 0) err = osError("chmod", path);
  // write may take fewer bytes than offered, so each round resumes at done.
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
    // Built before close, which may overwrite errno.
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
    // Checked before appending, so content never exceeds limit: with a limit of 10000, a first
    // read of 8192 bytes leaves room for 1808 more.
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

}  // namespace px::tracker
