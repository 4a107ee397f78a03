#include "config/string_slice.h"

namespace px::config {

Error StringSlice::Set(const std::string& text) {
  items_.clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) items_.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  if (items_.empty()) return Error("empty list");
  return Error();
}

std::string StringSlice::String() const {
  std::string s;
  for (std::size_t i = 0; i < items_.size(); i++) {
    if (i > 0) s += ',';
    s += items_[i];
  }
  return s;
}

}  // namespace px::config
