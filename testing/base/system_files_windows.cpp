/*
 * Supplies tests with the Windows forms of a non-regular file and of the missing-file error text.
 */
#include <windows.h>

#include "platform/windows/windows_text.h"
#include "testing/base/system_files.h"

namespace px::testing {

std::vector<std::string> NonRegularFiles(const TempDir&) { return {"NUL"}; }

std::string NoSuchFileText() { return WindowsErrorText(ERROR_FILE_NOT_FOUND); }

}  // namespace px::testing
