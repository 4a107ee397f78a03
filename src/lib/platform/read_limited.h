#pragma once
// Internal to the platform layer: the read loop of ReadFileText, shared by the back-ends,
// which open and check the file and supply the one call that reads from it.

#include <cstddef>
#include <functional>

#include "platform/file.h"

namespace px::platform::detail {

// Bytes read into buf (at most n), 0 at the end, or -1 when reading failed.
using ReadSome = std::function<long long(char* buf, std::size_t n)>;

// Reads to the end, or until more than maxBytes came: the size may change while the file is
// read, and one byte past the limit tells a file that grew too large from one that fits
// exactly. The text is kept only with the outcome kOk.
FileText ReadLimited(const ReadSome& read, std::size_t maxBytes);

}  // namespace px::platform::detail
