#pragma once
// Checks of the characters of names that protocols and files restrict to letters, digits and a
// few marks (HTTP tokens, profile names, service names).

#include <cctype>
#include <string_view>

namespace px {

// Whether every byte of s is an ASCII letter or digit or one of `marks`; true for "".
inline bool OnlyAlnumOr(std::string_view s, std::string_view marks) {
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && marks.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace px
