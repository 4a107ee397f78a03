#include "platform/windows/windows_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace px {
namespace {

// The system's own wide text for code, as FormatMessageW gives it.
std::wstring systemWide(DWORD code) {
  wchar_t buf[1024];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, 1024, nullptr);
  return std::wstring(buf, n);
}

std::wstring fromUtf8(const std::string& s) {
  std::wstring w(s.size(), L'\0');
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                              w.data(), static_cast<int>(w.size()));
  w.resize(n > 0 ? n : 0);
  return w;
}

TEST(WindowsErrorText, IsTheSystemsTextInUtf8WithoutItsFullStopAndLineBreak) {
  for (DWORD code : {ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    SCOPED_TRACE(code);
    const std::string text = WindowsErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.');
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    // Valid UTF-8 that reads back as the start of the system's own text, whatever its language.
    const std::wstring wide = fromUtf8(text);
    ASSERT_FALSE(wide.empty()) << "not UTF-8: " << text;
    EXPECT_EQ(systemWide(code).rfind(wide, 0), 0u) << text;
  }
}

TEST(WindowsErrorText, ACodeWithoutTextIsNamedByItsNumber) {
  EXPECT_EQ(WindowsErrorText(0xDEADBEEF), "Windows error 3735928559");
}

}  // namespace
}  // namespace px
