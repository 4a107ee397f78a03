#include "hoststat/sys/locking/locking.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/directories.h"
#include "base/exit.h"
#include "log/log.h"
#include "w32/w32.h"

namespace px::sys::locking {

namespace {

// The held lock: taken on the start-up task, checked by the watch task.
std::mutex gMu;
w32::HANDLE gLockFile = 0;  // guarded by gMu; kept open for the life of the process
std::string gLockPath;      // guarded by gMu

// Opens and locks path; the open handle, or the open error, or kCannotLock.
Result<w32::HANDLE> openLocked(const std::string& path) {
  auto h = w32::OpenOrCreateFile(path, 0400);
  if (!h.ok()) return h.error();
  // Offset 0, length 2^32 bytes: low half 0, high half 1.
  if (!w32::LockFile(*h, 0, 0, 0, 1)) {
    w32::CloseHandle(*h);
    return Error(ErrorCode::kUnavailable, kCannotLock);
  }
  return *h;
}

}  // namespace

Error LockPath(const std::string& path, bool keepOpen) {
  auto h = openLocked(path);
  if (!h.ok()) return h.error();
  if (keepOpen) {
    std::lock_guard<std::mutex> l(gMu);
    gLockFile = *h;
    gLockPath = path;
  } else {
    w32::CloseHandle(*h);
  }
  return Error();
}

Error LockProcess(const std::string& dir, const std::string& name) {
  if (std::error_code ec = CreateDirectories(dir)) {
    log::Fatalf("error creating locking directory (%s): %s", dir, ec.message());
  }
  return LockPath(JoinPath(dir, name), true);
}

LockCheckResult CheckLock() {
  std::lock_guard<std::mutex> l(gMu);
  if (gLockFile == 0) return {};
  Result<bool> same = w32::IsSameFile(gLockFile, gLockPath);
  if (!same.ok()) return {LockCheck::kHeld, same.error()};
  if (*same) return {};
  auto h = openLocked(gLockPath);
  if (!h.ok()) return {LockCheck::kLost, h.error()};
  w32::CloseHandle(gLockFile);
  gLockFile = *h;
  return {LockCheck::kRetaken, Error()};
}

void WatchLock(std::chrono::milliseconds every) {
  for (;;) {
    std::this_thread::sleep_for(every);
    LockCheckResult r = CheckLock();
    std::string path;
    {
      std::lock_guard<std::mutex> l(gMu);
      path = gLockPath;
    }
    switch (r.Outcome) {
      case LockCheck::kHeld:
        if (!r.Err.ok()) log::Warnf("can't check lock file %s: %s", path, r.Err.Text());
        break;
      case LockCheck::kRetaken:
        log::Printf("lock file %s was deleted or replaced: lock taken again on a new file", path);
        break;
      case LockCheck::kLost:
        if (HeldByAnother(r.Err)) {
          log::Warnf(
              "lock file %s was deleted or replaced and another process holds the new one: "
              "another instance appears to be running",
              path);
          px::Exit(5);
        }
        // The old handle is kept; the next check tries again.
        log::Warnf("lock file %s was deleted or replaced and can't be taken again: %s", path,
                   r.Err.Text());
        break;
    }
  }
}

}  // namespace px::sys::locking
