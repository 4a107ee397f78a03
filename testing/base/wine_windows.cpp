/*
 * Detects Wine by the wine_get_version export, which Windows' own ntdll lacks.
 */
#include <windows.h>

#include "testing/base/wine.h"

namespace px::testing {

bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace px::testing
