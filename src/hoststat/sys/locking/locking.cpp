#include "hoststat/sys/locking/locking.h"

#include <filesystem>
#include <system_error>

#include "log/log.h"
#include "w32/w32.h"

namespace px::sys::locking {

namespace {
w32::HANDLE gLockFile = 0;  // kept open for the life of the process
}

Error LockPath(const std::string& path, bool keepOpen) {
  auto h = w32::OpenOrCreateFile(path, 0400);
  if (!h.ok()) return h.error();
  // Offset 0, length 2^32 bytes: low half 0, high half 1.
  if (!w32::LockFile(*h, 0, 0, 0, 1)) {
    w32::CloseHandle(*h);
    return Error("Cannot lock file");
  }
  if (keepOpen) {
    gLockFile = *h;
  } else {
    w32::CloseHandle(*h);
  }
  return Error();
}

Error LockProcess(const std::string& dir, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool created = fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) log::Fatalf("error creating locking directory (%s): %s", dir, ec.message());
  if (created) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  return LockPath((fs::path(dir) / name).string(), true);
}

}  // namespace px::sys::locking
