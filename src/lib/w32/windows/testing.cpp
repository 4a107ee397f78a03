/*
 * Detects Wine by an export that its ntdll has and gives tests a scratch directory that lives as
 * long as its TempDir object.
 */
#include "w32/windows/testing.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "w32/windows/platform.h"

namespace px::w32::windows {

bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TempDir::TempDir() {
  static std::atomic<int> next{0};
  // The process id separates test programs running at once, and the counter separates objects
  // within one.
  std::filesystem::path p =
      std::filesystem::temp_directory_path() /
      ("px-w32-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(next++));
  std::filesystem::create_directories(p);
  std::u8string utf8 = p.u8string();
  path_.assign(utf8.begin(), utf8.end());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::path root(std::u8string(path_.begin(), path_.end()));
  // A read-only file can make the removal fail, so attributes are reset first.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
    ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(root, ec);
}

}  // namespace px::w32::windows
