/*
 * Converts UTF-8 to UTF-16 strictly and passes system error codes on to the shared text lookup.
 */
#include "platform/windows/windows_text.h"
#include "w32/windows/platform.h"

namespace px::w32::windows {

std::optional<std::wstring> Utf16FromUtf8(std::string_view text) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered before it.
  if (text.empty()) return std::wstring();
  if (text.find('\0') != std::string_view::npos || text.size() > 0x7FFFFFFF) return std::nullopt;
  const int length = static_cast<int>(text.size());
  // This call only measures; the second must write exactly n units.
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), n) !=
      n) {
    return std::nullopt;
  }
  return out;
}

std::string SystemErrorText(std::uint32_t code) { return px::WindowsErrorText(code); }

}  // namespace px::w32::windows
