/*
 * Resolves one export of a system DLL for Proc::Get, which caches the result, so a failed lookup
 * is not retried.
 */
#include "w32/windows/proc.h"

#include "w32/windows/platform.h"

namespace px::w32::windows {

void* LookupProc(const wchar_t* dll, const char* name) {
  HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(module, name));
}

}  // namespace px::w32::windows
