#pragma once
// Standard error, written whole.

#include <string_view>

namespace px::platform {

// Writes bytes to standard error, all of them unless it fails. When standard error is a pipe
// whose reader has gone, the bytes are lost and nothing else: the process is not signalled.
void WriteStderr(std::string_view bytes);

}  // namespace px::platform
