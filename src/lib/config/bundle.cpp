/*
 * Selects one preset from a table and expands it into option values; an unknown choice leaves the
 * earlier selection in place.
 */
#include "config/bundle.h"

namespace px::config {

Error Bundle::Set(const std::string& text) {
  if (!HasChoice(text)) return Error("invalid bundle value " + text);
  selected_ = text;
  return Error();
}

std::map<std::string, std::string> Bundle::Assignments() const {
  std::map<std::string, std::string> out;
  auto it = choices_.find(selected_);
  if (it == choices_.end()) return out;
  for (const std::string& a : it->second) {
    // Only the first '=' splits, so "a=b=c" gives a the value "b=c".
    std::size_t eq = a.find('=');
    if (eq == std::string::npos) {
      out[a] = "true";
    } else {
      out[a.substr(0, eq)] = a.substr(eq + 1);
    }
  }
  return out;
}

}  // namespace px::config
