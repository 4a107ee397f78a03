#include <windows.h>

#include "base/gofmt.h"
#include "log/logfile/append_file.h"
#include "platform/windows/windows_text.h"

namespace px::log::logfile {

namespace {
std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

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
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Errorf("open %s: %s", path, WindowsErrorText(GetLastError()));
  }
  const DWORD fileType = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (fileType == FILE_TYPE_DISK && !GetFileInformationByHandle(h, &info)) {
    const int code = static_cast<int>(GetLastError());
    CloseHandle(h);
    return Errorf("open %s: Windows error %d", path, code);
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
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// INVALID_HANDLE_VALUE is -1, the same value that marks a closed file, so the test is for
// equality, not for sign.
bool AppendFile::IsOpen() const { return handle_ != -1; }

std::size_t AppendFile::Write(std::string_view data, Error* err) {
  DWORD n = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), static_cast<DWORD>(data.size()), &n,
                 nullptr)) {
    *err = Errorf("write: %s", WindowsErrorText(GetLastError()));
  }
  return n;
}

void AppendFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace px::log::logfile
