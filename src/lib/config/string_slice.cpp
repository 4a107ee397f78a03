/*
 * Set replaces the items rather than adding to them, and String joins them again.
 */
#include "config/string_slice.h"

#include "config/split.h"

namespace px::config {

Error StringSlice::Set(const std::string& text) {
  // Cleared before the text is checked, so a refused text also drops earlier items.
  items_.clear();
  for (std::string& piece : SplitComma(text)) {
    if (!piece.empty()) items_.push_back(std::move(piece));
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
