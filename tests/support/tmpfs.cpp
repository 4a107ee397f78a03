/*
 * Mounts a tmpfs of limited size and fills it by appending blocks; check Mounted() first, since
 * without the mount Fill writes to whatever file system holds the directory.
 */
#include "support/tmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace px::testing {

Tmpfs::Tmpfs(const std::string& at, std::size_t bytes) : at_(at) {
  std::filesystem::create_directories(at);
  const std::string opts = "size=" + std::to_string(bytes);
  mounted_ = ::mount("px-e2e", at.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  if (!mounted_) error_ = std::strerror(errno);
}

Tmpfs::~Tmpfs() {
  // MNT_DETACH takes the mount away even while a program still has files open there.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

void Tmpfs::Fill(const std::string& name, std::size_t bytes) {
  int fd = ::open((at_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  const std::string block(4096, 'x');
  while (bytes > 0) {
    const std::size_t n = std::min(bytes, block.size());
    const ssize_t w = ::write(fd, block.data(), n);
    if (w <= 0) break;
    bytes -= static_cast<std::size_t>(w);
  }
  ::close(fd);
}

// The count is too large to reach, so the loop in Fill ends when a write fails for lack of space.
void Tmpfs::FillUp(const std::string& name) { Fill(name, static_cast<std::size_t>(-1)); }

}  // namespace px::testing
