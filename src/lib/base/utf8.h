#pragma once
// UTF-8 encoding of single code points, for texts built from numbers (character references,
// %c and %q of an integer), and decoding of one sequence, for the quoting of texts that keeps
// valid UTF-8 and escapes what is not.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace px {

// Appends the UTF-8 bytes of `codePoint`. A value that is no Unicode scalar value (a surrogate,
// or above U+10FFFF) appends the replacement character U+FFFD, so the text stays valid UTF-8.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// The code point of the UTF-8 sequence at the start of a text, and its length in bytes.
struct Utf8Sequence {
  std::uint32_t codePoint = 0;
  std::size_t length = 0;  // 0: no valid sequence
};

// Decodes the sequence at the start of s. Length 0 when s is empty or starts with no valid
// sequence: a stray or continuation byte, a cut-off sequence, an overlong form, a surrogate
// half or a value past U+10FFFF.
Utf8Sequence DecodeUtf8(std::string_view s);

}  // namespace px
