#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config_file_read.h"

namespace px::config {

FileText ReadConfigText(const std::string& path, std::size_t maxBytes) {
  FileText out;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    out.outcome = FileText::Outcome::kCannotOpen;
    out.reason = ::strerror(errno);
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
  // The size may change while the file is read: at most one byte past the limit is read, which
  // tells a file that grew too large from one that fits exactly.
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.outcome = FileText::Outcome::kReadFailed;
      break;
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
    if (out.text.size() > maxBytes) {
      out.outcome = FileText::Outcome::kTooLarge;
      break;
    }
  }
  ::close(fd);
  if (out.outcome != FileText::Outcome::kOk) out.text.clear();
  return out;
}

}  // namespace px::config
