/*
 * Converts text between UTF-16 and UTF-8 and uses that to hand over the command line, the
 * environment and system error messages as UTF-8. The two converters ask the API for the length
 * first and then fill a string of that size. The other functions read wide text from the system
 * and pass it through Utf8FromWide, freeing what the system allocated for them.
 */
#include "platform/windows/windows_text.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

// The C runtime's wide reading of the command line (msvcrt).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              int* startInfo);

namespace px {

std::wstring WideFromUtf8(std::string_view utf8) {
  // The API treats a zero length as an error, so empty text is answered here. Lengths are passed
  // explicitly, so no terminator is counted in the result.
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::vector<std::string> CommandLineUtf8() {
  int argc = 0, startInfo = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  std::vector<std::string> args;
  // The 0 turns wildcard expansion off: an argument such as *.log stays as typed. On failure the
  // list is empty, without even a program name.
  if (__wgetmainargs(&argc, &argv, &env, 0, &startInfo) < 0 || argv == nullptr) return args;
  for (int i = 0; i < argc; i++) args.push_back(Utf8FromWide(argv[i]));
  return args;
}

std::vector<std::string> EnvironmentUtf8() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of terminated strings closed by an empty one, as in A=1\0B=2\0\0; the +1
  // steps over each terminator.
  for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) {
    // Entries such as "=C:=C:\dir" are the shell's per-drive directories, not variables.
    if (*e != L'=') env.push_back(Utf8FromWide(e));
  }
  if (block) FreeEnvironmentStringsW(block);
  return env;
}

std::string WindowsErrorText(unsigned long code) {
  // The wide form: the ANSI one would hand a localized text over in the ANSI code page.
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view w(text ? text : L"", text ? n : 0);
  while (!w.empty() &&
         (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) {
    w.remove_suffix(1);
  }
  // Copied before LocalFree, since the view points into the system's buffer.
  std::string out = Utf8FromWide(w);
  if (text) LocalFree(text);
  if (out.empty()) return "Windows error " + std::to_string(code);
  return out;
}

}  // namespace px
