/*
 * Fetches the system's wide text for an error code, trims its tail and converts it to UTF-8,
 * falling back to the bare number when nothing is left.
 */
#include <windows.h>

#include <string>
#include <string_view>

#include "base/windows_error.h"

namespace px {

std::string WindowsErrorText(unsigned long code) {
  // The wide form: the ANSI one would hand a localized text over in the ANSI code page.
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer; inserts stay
  // unexpanded because no arguments are passed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view w(text ? text : L"", text ? n : 0);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' ||
                        w.back() == L'.')) {
    w.remove_suffix(1);
  }
  std::string out;
  if (!w.empty()) {
    // The first call only measures, so that the second fills a string of exact size.
    const int size = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()),
                                         nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), size,
                        nullptr, nullptr);
  }
  // The view points into this buffer, so it is freed only after the conversion.
  if (text) LocalFree(text);
  if (out.empty()) return "Windows error " + std::to_string(code);
  return out;
}

}  // namespace px
