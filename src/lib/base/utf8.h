#pragma once
// UTF-8 encoding of single code points, for texts built from numbers (character references,
// %c and %q of an integer).

#include <cstdint>
#include <string>

namespace px {

// Appends the UTF-8 bytes of `codePoint`. A value that is no Unicode scalar value (a surrogate,
// or above U+10FFFF) appends the replacement character U+FFFD, so the text stays valid UTF-8.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

}  // namespace px
