#include "hoststat/options/regex_value.h"

namespace px::options {

Error RegexValue::Set(const std::string& text) {
  if (text.empty()) {
    text_.clear();
    regex_.reset();
    return Error();
  }
  try {
    regex_ = std::make_shared<const std::regex>(text, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    return Error(std::string("not a regular expression: ") + e.what());
  }
  text_ = text;
  return Error();
}

}  // namespace px::options
