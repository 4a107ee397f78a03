#include <windows.h>

#include <system_error>

#include "platform/windows/windows_text.h"
#include "config/config_file_read.h"

namespace px::config {

FileText ReadConfigText(const std::string& path, std::size_t maxBytes) {
  FileText out;
  // Backup semantics let a directory open, so that it is refused as not a regular file like
  // on other systems rather than with an access error. By wide path: the path is UTF-8, which
  // the ANSI call would read in the ANSI code page.
  HANDLE h = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    out.outcome = FileText::Outcome::kCannotOpen;
    out.reason = WindowsErrorText(::GetLastError());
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
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      out.outcome = FileText::Outcome::kReadFailed;
      break;
    }
    if (n == 0) break;
    out.text.append(buf, n);
    if (out.text.size() > maxBytes) {
      out.outcome = FileText::Outcome::kTooLarge;
      break;
    }
  }
  ::CloseHandle(h);
  if (out.outcome != FileText::Outcome::kOk) out.text.clear();
  return out;
}

}  // namespace px::config
