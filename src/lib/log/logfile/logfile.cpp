/*
 * Appends to a log file and moves it aside once it would grow too large. Under the mutex, Write
 * has check settle which file is open, rotating or reopening as needed, and only then appends.
 */
#include "log/logfile/logfile.h"

#include <filesystem>
#include <system_error>

namespace px::log::logfile {

namespace fs = std::filesystem;

Logfile::Logfile(std::string fileName, Options options, clock::Clock& clock)
    : fileName_(std::move(fileName)), options_(options), clock_(clock) {}

Error Logfile::New(const std::string& fileName, const Options& options,
                   std::unique_ptr<Logfile>* out, clock::Clock& clock) {
  std::unique_ptr<Logfile> f(new Logfile(fileName, options, clock));
  // Declared after f, so on an error the lock is released before f and its mutex are destroyed.
  std::lock_guard<std::mutex> l(f->mu_);
  if (Error err = f->check(0, nullptr); !err.ok()) return err;
  *out = std::move(f);
  return Error();
}

std::size_t Logfile::Write(std::string_view bytes, Error* err, bool* refused) {
  std::lock_guard<std::mutex> l(mu_);
  Error e = check(bytes.size(), refused);
  std::size_t n = 0;
  if (e.ok()) n = file_.Write(bytes, &e);
  if (err) *err = e;
  return n;
}

void Logfile::Close() {
  std::lock_guard<std::mutex> l(mu_);
  file_.Close();
}

Error Logfile::check(std::size_t n, bool* refused) {
  if (refused) *refused = false;
  if (file_.IsOpen()) {
    const std::optional<std::uint64_t> size = platform::AppendFile::RegularFileSize(fileName_);
    if (!size) {
      // Removed, moved away or replaced behind our back: open the name afresh, which refuses
      // anything but a regular file.
      file_.Close();
    } else if (options_.MaxSize > 0 && *size + n > static_cast<std::uint64_t>(options_.MaxSize)) {
      // Closed before the rename so that the open below creates a new file under the name. With
      // MaxSize 100 and 90 bytes present, 10 more still fit; 11 rotate.
      file_.Close();
      rotate();
    }
  }
  if (!file_.IsOpen()) return platform::AppendFile::Open(fileName_, &file_, refused);
  return Error();
}

void Logfile::rotate() {
  std::optional<std::vector<backupInfo>> backups;
  if (options_.MaxBackups >= 1) {
    backups = listBackups(fileName_);
    // One place is left for the backup about to be made: MaxBackups 3 keeps the two newest here.
    auto keep = static_cast<std::size_t>(options_.MaxBackups - 1);
    if (backups->size() > keep) {
      for (std::size_t i = keep; i < backups->size(); i++) {
        std::error_code ec;
        fs::remove(PathOf(backupName(fileName_, (*backups)[i])), ec);
      }
      backups->resize(keep);
    }
  }
  std::string stamp = backupTimestamp(clock_.Now());
  // The first rotation of this writer continues from the newest backup on disk: after
  // 20240301.1205.1, another in that minute gets index 2.
  if (!lastBackup_) {
    if (!backups) backups = listBackups(fileName_);
    lastBackup_ = backups->empty() ? backupInfo{} : backups->front();
  }
  if (lastBackup_->timestamp == stamp) {
    lastBackup_->index++;
  } else {
    *lastBackup_ = backupInfo{stamp, 0};
  }
  // A backup is never overwritten: when the clock went back to a minute that already has
  // backups, the index moves on to the first free name.
  std::error_code ec;
  while (fs::exists(PathOf(backupName(fileName_, *lastBackup_)), ec)) lastBackup_->index++;
  // A failed rename is not reported; check then reopens the same file and logging goes on in it.
  fs::rename(PathOf(fileName_), PathOf(backupName(fileName_, *lastBackup_)), ec);
}

}  // namespace px::log::logfile
