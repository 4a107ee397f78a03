/*
 * Cuts a text at its commas; one without a comma comes back whole, so an empty text gives one
 * empty piece.
 */
#include "config/split.h"

namespace px::config {

std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = s.find(',', start);
    if (comma == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace px::config
