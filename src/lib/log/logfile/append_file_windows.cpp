#include <windows.h>

#include "base/gofmt.h"
#include "log/logfile/append_file.h"
#include "base/windows_text.h"

namespace px::log::logfile {

namespace {
std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
}  // namespace

Error AppendFile::Open(const std::string& path, AppendFile* out) {
  out->Close();
  // Sharing delete lets the log be moved to its backup name while someone reads it.
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Errorf("open %s: %s", path, WindowsErrorText(GetLastError()));
  }
  out->handle_ = reinterpret_cast<std::intptr_t>(h);
  return Error();
}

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
