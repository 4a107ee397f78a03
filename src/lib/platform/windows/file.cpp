#include "platform/file.h"

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "platform/read_limited.h"
#include "platform/windows/os_error.h"
#include "platform/windows/windows_text.h"

namespace px::platform {

namespace {

// What a name is when it is not a plain file: a reparse point (a symbolic link, a junction or
// a mount point, which would send the writes elsewhere), a directory, or a device or pipe.
const char* kindOf(DWORD attributes, DWORD fileType) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a reparse point";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory";
  if (fileType != FILE_TYPE_DISK) return "a device";
  return nullptr;
}
}  // namespace

Error AppendFile::Open(const std::string& path, AppendFile* out, bool* refused) {
  out->Close();
  if (refused) *refused = false;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so that it can
  // be told and refused. Sharing delete lets the log be moved to its backup name while
  // someone reads it.
  HANDLE h =
      CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return SystemError(GetLastError(), "open " + path);
  }
  const DWORD fileType = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (fileType == FILE_TYPE_DISK && !GetFileInformationByHandle(h, &info)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return SystemError(code, "open " + path);
  }
  if (const char* kind = kindOf(info.dwFileAttributes, fileType)) {
    CloseHandle(h);
    if (refused) *refused = true;
    return Errorf("open %s: not a regular file (%s)", path, kind);
  }
  out->handle_ = reinterpret_cast<std::intptr_t>(h);
  return Error();
}

std::optional<std::uint64_t> AppendFile::RegularFileSize(const std::string& path) {
  // The attributes of the name itself: a reparse point is not followed.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool AppendFile::IsOpen() const { return handle_ != -1; }

std::size_t AppendFile::Write(std::string_view data, Error* err) {
  DWORD n = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), static_cast<DWORD>(data.size()),
                 &n, nullptr)) {
    *err = SystemError(GetLastError(), "write");
  }
  return n;
}

void AppendFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

// ---------------------------------------------------------------------------------------------
// Reading a file whole

FileText ReadFileText(const std::string& path, std::size_t maxBytes) {
  FileText out;
  // Backup semantics let a directory open, so that it is refused as not a regular file like
  // on other systems rather than with an access error. By wide path: the path is UTF-8, which
  // the ANSI call would read in the ANSI code page.
  HANDLE h =
      ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    out.outcome = FileText::Outcome::kCannotOpen;
    out.reason = SystemError(::GetLastError(), "").Text();
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(h);
    out.outcome = FileText::Outcome::kNotRegular;
    return out;
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) {
    ::CloseHandle(h);
    out.outcome = FileText::Outcome::kTooLarge;
    return out;
  }
  out = detail::ReadLimited(
      [h](char* buf, std::size_t n) -> long long {
        DWORD got = 0;
        if (!::ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) return -1;
        return got;
      },
      maxBytes);
  ::CloseHandle(h);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The fault directory

namespace fs = std::filesystem;

Error WriteNewFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return Errorf("remove %s: %s", path, ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Errorf("open %s: cannot create", path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return Errorf("write %s: failed", path);
  return {};
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) return Errorf("stat %s: %s", path, ec.message());
  if (!fs::is_regular_file(st)) return Errorf("read %s: not a regular file", path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open %s: cannot open", path);
  std::string content(limit + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) return Errorf("read %s: failed", path);
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > limit) return Errorf("read %s: larger than %d bytes", path, limit);
  return content;
}

Result<std::chrono::system_clock::time_point> ModTime(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return Errorf("stat %s: %s", path, ec.message());
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(t));
}

}  // namespace px::platform
